// Tells the overlay compile script which cache folder the loader reads for a game: the game id,
// reduced to the folder name the loader uses, and the codegen-configuration hash, both from the
// game.toml the program was started with. Prints "game_id=%s" and "config_hash=%08x" lines.
#include <cstdio>
#include <exception>

#include "config/codegen_hash.h"
#include "config/config_loader.h"
#include "exec/overlay_cache_names.h"
#include "exec/overlay_loader_state.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s GAME_TOML\n", argv[0]);
        return 2;
    }
    try {
        const QuillfernV4::GameConfig cfg = QuillfernV4::load_game_config(argv[1]);
        char game_id[OVERLAY_LOADER_GAME_ID_MAX + 1];
        overlay_cache_game_id_sanitize(cfg.id.c_str(), game_id, sizeof game_id);
        std::printf("game_id=%s\nconfig_hash=%08x\n", game_id, QuillfernV4::overlay_codegen_config_hash(cfg));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot read the game configuration: %s\n", e.what());
        return 1;
    }
    return 0;
}
