// Program entry. The game session is not assembled yet; until it is, the program says so and
// points at the test suite, which runs the guest machine on real MIPS programs.
#include <cstdio>

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    std::printf("quillfern: the game session is not assembled yet; this build holds the guest machine "
                "core and its devices, exercised by tools/test.sh\n");
    return 0;
}
