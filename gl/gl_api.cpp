/*
 * Looks up each listed OpenGL entry under its GL name, stores it in g_gl and reports the first
 * needed one that stayed null. It also routes framebuffer binds through a replaceable function.
 * Both gl_api_load and gl_api_clear drop that function, so gl_set_fb_bind has to come after the
 * load.
 */
#include "gl/gl_api.h"

#include <cstring>

GlApi g_gl;

namespace {

const char *s_refused_entry = nullptr;
GlFbBindFn s_fb_bind = nullptr;

void *lookup_entry(GlProcLookup lookup, const char *name)
{
    if (s_refused_entry && std::strcmp(s_refused_entry, name) == 0) return nullptr;
    return lookup(name);
}

template <typename Fn> void load_entry(GlProcLookup lookup, Fn *slot, const char *name)
{
    *slot = reinterpret_cast<Fn>(lookup_entry(lookup, name));
}

} // namespace

extern "C" {

void gl_api_load(GlProcLookup lookup)
{
#define GL_API_LOAD(type, name) load_entry(lookup, &g_gl.name, "gl" #name);
    GL_API_CORE_1X(GL_API_LOAD)
    GL_API_REQUIRED(GL_API_LOAD)
    GL_API_OPTIONAL(GL_API_LOAD)
#undef GL_API_LOAD
    load_entry(lookup, &g_gl.BindFramebufferRaw, "glBindFramebuffer");
    s_fb_bind = nullptr;
}

void gl_api_clear(void)
{
    g_gl = GlApi{};
    s_fb_bind = nullptr;
}

const char *gl_api_missing_1x(void)
{
// Stays defined beyond this function because gl_api_missing_required expands it over its own list.
#define GL_API_CHECK(type, name)                                                                    \
    if (!g_gl.name) return "gl" #name;
    GL_API_CORE_1X(GL_API_CHECK)
    return nullptr;
}

const char *gl_api_missing_required(void)
{
    if (const char *missing = gl_api_missing_1x()) return missing;
    GL_API_REQUIRED(GL_API_CHECK)
#undef GL_API_CHECK
    if (!g_gl.BindFramebufferRaw) return "glBindFramebuffer";
    return nullptr;
}

void gl_bind_fb(GLenum target, GLuint framebuffer)
{
    if (s_fb_bind)
        s_fb_bind(target, framebuffer);
    else
        g_gl.BindFramebufferRaw(target, framebuffer);
}

void gl_set_fb_bind(GlFbBindFn bind) { s_fb_bind = bind; }

// Takes effect at the next gl_api_load. Only the pointer is kept, so the string must live until
// the hook is cleared.
void gl_api_test_refuse(const char *name) { s_refused_entry = name; }

} // extern "C"
