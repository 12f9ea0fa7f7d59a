/* The OpenGL entry points of the renderer: one table, filled once the context is current through
 * the windowing library's lookup, and called as g_gl.Name(...). Every call the renderer makes goes
 * through it, so a test can count or replace any entry (the table is plain data).
 *
 * Three groups: the OpenGL 1.x calls (every driver has them; the renderer cannot even name its
 * context without them), the later calls the pipeline cannot work without, and calls the renderer
 * only uses when the driver has them (timer queries, buffer mapping, fences, program deletion).
 *
 * Framebuffer binds go through gl_bind_fb, never through the raw entry, so that presentation can
 * redirect framebuffer 0 to its own target (see gl_set_fb_bind).
 *
 * Plain C. */
#ifndef PSX_GL_API_H
#define PSX_GL_API_H

#include <GL/glcorearb.h>

#include "core/psx_types.h"

PSX_EXTERN_C_BEGIN

#define GL_API_CORE_1X(X)                                                                           \
    X(PFNGLGETSTRINGPROC, GetString)                                                                \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                            \
    X(PFNGLGETERRORPROC, GetError)                                                                  \
    X(PFNGLENABLEPROC, Enable)                                                                      \
    X(PFNGLDISABLEPROC, Disable)                                                                    \
    X(PFNGLVIEWPORTPROC, Viewport)                                                                  \
    X(PFNGLSCISSORPROC, Scissor)                                                                    \
    X(PFNGLCLEARPROC, Clear)                                                                        \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                                              \
    X(PFNGLCLEARSTENCILPROC, ClearStencil)                                                          \
    X(PFNGLCOLORMASKPROC, ColorMask)                                                                \
    X(PFNGLDEPTHMASKPROC, DepthMask)                                                                \
    X(PFNGLDEPTHFUNCPROC, DepthFunc)                                                                \
    X(PFNGLISENABLEDPROC, IsEnabled)                                                                \
    X(PFNGLSTENCILMASKPROC, StencilMask)                                                            \
    X(PFNGLSTENCILFUNCPROC, StencilFunc)                                                            \
    X(PFNGLSTENCILOPPROC, StencilOp)                                                                \
    X(PFNGLLINEWIDTHPROC, LineWidth)                                                                \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                            \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                      \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                                            \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                              \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                                        \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                        \
    X(PFNGLGETTEXLEVELPARAMETERIVPROC, GetTexLevelParameteriv)                                      \
    X(PFNGLGETTEXPARAMETERIVPROC, GetTexParameteriv)                                                \
    X(PFNGLCOPYTEXSUBIMAGE2DPROC, CopyTexSubImage2D)                                                \
    X(PFNGLGETFLOATVPROC, GetFloatv)                                                                \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                            \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                                              \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                                              \
    X(PFNGLDRAWELEMENTSPROC, DrawElements)                                                          \
    X(PFNGLFINISHPROC, Finish)                                                                      \
    X(PFNGLFLUSHPROC, Flush)

#define GL_API_REQUIRED(X)                                                                          \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                          \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                          \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                        \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                            \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                  \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                          \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                          \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                        \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                          \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                            \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                              \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                              \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                                \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                                                \
    X(PFNGLUNIFORM2IPROC, Uniform2i)                                                                \
    X(PFNGLUNIFORM4IPROC, Uniform4i)                                                                \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                                                \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                                                \
    X(PFNGLUNIFORM3FPROC, Uniform3f)                                                                \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv)                                                              \
    X(PFNGLBLENDCOLORPROC, BlendColor)                                                              \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                                \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate)                                        \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                                    \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                    \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                              \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                        \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                              \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                        \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                              \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                              \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap)                                                      \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                            \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                                    \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, BindFragDataLocationIndexed)                            \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                    \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                              \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                          \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                      \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                                                    \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                                  \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                            \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                  \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                            \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)

#define GL_API_OPTIONAL(X)                                                                          \
    X(PFNGLGENQUERIESPROC, GenQueries)                                                              \
    X(PFNGLDELETEQUERIESPROC, DeleteQueries)                                                        \
    X(PFNGLBEGINQUERYPROC, BeginQuery)                                                              \
    X(PFNGLENDQUERYPROC, EndQuery)                                                                  \
    X(PFNGLQUERYCOUNTERPROC, QueryCounter)                                                          \
    X(PFNGLGETQUERYOBJECTIVPROC, GetQueryObjectiv)                                                  \
    X(PFNGLGETQUERYOBJECTUI64VPROC, GetQueryObjectui64v)                                            \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                        \
    X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange)                                                      \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)                                                            \
    X(PFNGLFENCESYNCPROC, FenceSync)                                                                \
    X(PFNGLCLIENTWAITSYNCPROC, ClientWaitSync)                                                      \
    X(PFNGLWAITSYNCPROC, WaitSync)                                                                  \
    X(PFNGLDELETESYNCPROC, DeleteSync)                                                              \
    X(PFNGLGETUNIFORMFVPROC, GetUniformfv)                                                          \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, GetFramebufferAttachmentParameteriv)

#define GL_API_MEMBER(type, name) type name;

typedef struct GlApi {
    GL_API_CORE_1X(GL_API_MEMBER)
    GL_API_REQUIRED(GL_API_MEMBER)
    GL_API_OPTIONAL(GL_API_MEMBER)
    /* glBindFramebuffer itself (required); call gl_bind_fb instead. */
    PFNGLBINDFRAMEBUFFERPROC BindFramebufferRaw;
} GlApi;

extern GlApi g_gl;

/* Looks an entry point up by its GL name ("glReadPixels"); null when the driver has none. */
typedef void *(*GlProcLookup)(const char *name);

/* Fills the whole table through lookup (entries the driver lacks stay null) and points the
 * framebuffer bind at the raw entry. */
void gl_api_load(GlProcLookup lookup);
/* Empties the table (after the context is gone). */
void gl_api_clear(void);
/* The GL name of the first missing 1.x entry, or of the first missing required one (1.x entries
 * included); null when none is missing. */
const char *gl_api_missing_1x(void);
const char *gl_api_missing_required(void);

/* The framebuffer bind every renderer path uses. */
typedef void (*GlFbBindFn)(GLenum target, GLuint framebuffer);
void gl_bind_fb(GLenum target, GLuint framebuffer);
/* Installs the function gl_bind_fb calls (null: the raw entry again). */
void gl_set_fb_bind(GlFbBindFn bind);

/* Test hook: the loader reports the named entry ("glBlitFramebuffer") as absent; null clears. */
void gl_api_test_refuse(const char *name);

PSX_EXTERN_C_END

#endif
