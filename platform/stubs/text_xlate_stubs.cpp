// Recording stand-in for the text translation's start, until it is built: no table is loaded.
#include "platform/standin_calls.h"
#include "ui/text_xlate.h"

void text_xlate_init(const char *install_root, const char *language)
{
    standin_record("text_xlate_init", standin_join({install_root ? install_root : "null", language ? language : "null"}));
}
