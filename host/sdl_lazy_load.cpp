// SDL2 and the fifty-odd libraries it pulls in are loaded by the first SDL call instead of by the
// dynamic loader at start-up: a run that never opens a window, a pad or an audio device (the
// runner, a game before its window) does not pay for mapping and relocating them.
//
// Each SDL function the program calls is defined here as a two-instruction entry that jumps
// through its own slot. A slot starts empty; an entry that finds its slot empty saves the argument
// registers, has every slot filled from the library (loaded once), and jumps on. The entries are
// hidden: the program does not export them, so the library's own calls never come back here.
#include "host/sdl_lazy_load.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

// Every SDL function the program and its libraries call (the imgui SDL backend included). A
// function missing here is taken from the library by the static linker instead, and the
// library is then loaded at start-up again: the start-up test says so.
#define PSX_SDL_LAZY_FUNCTIONS(X)                                                                    \
    X(SDL_AtomicGet) X(SDL_AtomicSet) X(SDL_ClearQueuedAudio) X(SDL_CloseAudioDevice)                \
    X(SDL_CondSignal) X(SDL_CondWaitTimeout) X(SDL_CreateCond) X(SDL_CreateMutex)                    \
    X(SDL_CreateRGBSurfaceWithFormat) X(SDL_CreateRGBSurfaceWithFormatFrom) X(SDL_CreateRenderer)    \
    X(SDL_CreateSystemCursor) X(SDL_CreateTexture) X(SDL_CreateThread) X(SDL_CreateWindow)           \
    X(SDL_Delay) X(SDL_DetachThread) X(SDL_DestroyRenderer) X(SDL_DestroyTexture)                    \
    X(SDL_DestroyWindow) X(SDL_FlushEvent)                                                           \
    X(SDL_FreeSurface) X(SDL_GL_CreateContext) X(SDL_GL_DeleteContext) X(SDL_GL_GetAttribute)        \
    X(SDL_GL_GetCurrentContext) X(SDL_GL_GetDrawableSize) X(SDL_GL_GetProcAddress)                   \
    X(SDL_GL_GetSwapInterval) X(SDL_GL_MakeCurrent) X(SDL_GL_SetAttribute) X(SDL_GL_SetSwapInterval) \
    X(SDL_GL_SwapWindow) X(SDL_GameControllerClose) X(SDL_GameControllerGetAttached)                 \
    X(SDL_GameControllerGetAxis) X(SDL_GameControllerGetAxisFromString)                              \
    X(SDL_GameControllerGetButton) X(SDL_GameControllerGetButtonFromString)                          \
    X(SDL_GameControllerGetJoystick) X(SDL_GameControllerGetSensorData)                              \
    X(SDL_GameControllerGetStringForAxis) X(SDL_GameControllerGetStringForButton)                    \
    X(SDL_GameControllerHasAxis) X(SDL_GameControllerHasSensor) X(SDL_GameControllerMapping)         \
    X(SDL_GameControllerName) X(SDL_GameControllerNameForIndex) X(SDL_GameControllerOpen)            \
    X(SDL_GameControllerRumble) X(SDL_GameControllerSetSensorEnabled) X(SDL_GameControllerUpdate)    \
    X(SDL_GetBasePath) X(SDL_GetClosestDisplayMode) X(SDL_GetCurrentDisplayMode)                     \
    X(SDL_GetDefaultCursor) X(SDL_GetDesktopDisplayMode) X(SDL_GetDisplayBounds)                     \
    X(SDL_GetDisplayMode) X(SDL_GetDisplayUsableBounds) X(SDL_GetError) X(SDL_GetKeyFromName)        \
    X(SDL_GetKeyFromScancode)                                                                        \
    X(SDL_GetKeyName) X(SDL_GetKeyboardState) X(SDL_GetModState) X(SDL_GetMouseState)                \
    X(SDL_GetNumDisplayModes) X(SDL_GetNumRenderDrivers) X(SDL_GetPerformanceCounter)                \
    X(SDL_GetPerformanceFrequency) X(SDL_GetQueuedAudioSize) X(SDL_GetRelativeMouseState)            \
    X(SDL_GetRenderDriverInfo) X(SDL_GetRendererOutputSize) X(SDL_GetRevision)                       \
    X(SDL_GetScancodeFromKey) X(SDL_GetScancodeFromName) X(SDL_GetScancodeName) X(SDL_GetTicks)      \
    X(SDL_GetTicks64) X(SDL_GetVersion) X(SDL_GetWindowBordersSize) X(SDL_GetWindowData)             \
    X(SDL_GetWindowDisplayIndex) X(SDL_GetWindowFlags) X(SDL_GetWindowID) X(SDL_GetWindowPosition)   \
    X(SDL_GetWindowSize) X(SDL_GetWindowSizeInPixels) X(SDL_GetWindowTitle) X(SDL_HapticClose)       \
    X(SDL_HapticNewEffect) X(SDL_HapticOpenFromJoystick) X(SDL_HapticQuery) X(SDL_HapticRunEffect)   \
    X(SDL_HapticStopAll) X(SDL_HapticStopEffect) X(SDL_HapticUpdateEffect) X(SDL_Init)               \
    X(SDL_InitSubSystem) X(SDL_IsGameController) X(SDL_JoystickGetDeviceGUID)                        \
    X(SDL_JoystickGetDeviceInstanceID) X(SDL_JoystickGetGUIDString) X(SDL_JoystickInstanceID)        \
    X(SDL_LockAudioDevice) X(SDL_LockMutex) X(SDL_LockTexture) X(SDL_MaximizeWindow)                 \
    X(SDL_NumJoysticks) X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) X(SDL_PollEvent)              \
    X(SDL_PumpEvents) X(SDL_PushEvent) X(SDL_QueueAudio) X(SDL_Quit) X(SDL_QuitSubSystem)            \
    X(SDL_RenderClear) X(SDL_RenderCopy) X(SDL_RenderGetLogicalSize) X(SDL_RenderPresent)            \
    X(SDL_RenderReadPixels) X(SDL_RenderSetLogicalSize) X(SDL_RenderSetVSync) X(SDL_RestoreWindow)   \
    X(SDL_SetCursor) X(SDL_SetError) X(SDL_SetHint) X(SDL_SetHintWithPriority) X(SDL_SetMainReady)   \
    X(SDL_SetRelativeMouseMode) X(SDL_SetRenderDrawColor) X(SDL_SetTextureBlendMode)                 \
    X(SDL_SetTextureScaleMode) X(SDL_SetWindowBordered) X(SDL_SetWindowData)                         \
    X(SDL_SetWindowDisplayMode) X(SDL_SetWindowFullscreen) X(SDL_SetWindowIcon)                      \
    X(SDL_SetWindowPosition) X(SDL_SetWindowResizable) X(SDL_SetWindowSize) X(SDL_SetWindowTitle)    \
    X(SDL_ShowCursor) X(SDL_ShowSimpleMessageBox) X(SDL_StartTextInput) X(SDL_StopTextInput)         \
    X(SDL_UnlockAudioDevice) X(SDL_UnlockMutex) X(SDL_UnlockTexture) X(SDL_UpdateTexture)            \
    X(SDL_Vulkan_CreateSurface) X(SDL_Vulkan_GetInstanceExtensions)                                  \
    X(SDL_Vulkan_GetVkGetInstanceProcAddr) X(SDL_Vulkan_LoadLibrary) X(SDL_Vulkan_UnloadLibrary)     \
    X(SDL_WaitEventTimeout) X(SDL_WaitThread) X(SDL_WarpMouseInWindow) X(SDL_WasInit) X(SDL_abs)    \
    X(SDL_free) X(SDL_getenv)                                                                    \
    X(SDL_malloc) X(SDL_memset) X(SDL_snprintf) X(SDL_strcasecmp) X(SDL_strcmp) X(SDL_strlcpy)       \
    X(SDL_CaptureMouse) X(SDL_FreeCursor) X(SDL_GetClipboardText) X(SDL_GetCurrentVideoDriver)       \
    X(SDL_GetGlobalMouseState) X(SDL_GetKeyboardFocus) X(SDL_GetMouseFocus) X(SDL_OpenURL)           \
    X(SDL_GL_GetCurrentWindow) X(SDL_SetClipboardText)

// Turns one listed name into one line of assembler: SDL_Init becomes "psx_sdl_lazy_entry
// SDL_Init". The newline ends the statement, since the whole list is pasted into a single string.
// Each such line makes an empty 8-byte slot, the name's text, a table row pointing at both, and
// the entry code, so adding a function means adding only its name to the list. The asm block has
// no operands, which is why registers are written with a single percent sign.
#define PSX_SDL_LAZY_ENTRY_ASM(name) "psx_sdl_lazy_entry " #name "\n"

// clang-format off
asm(R"(
    .macro psx_sdl_lazy_entry name
    .pushsection .data.psx_sdl_lazy_slots, "aw"
    .p2align 3
.Lpsx_sdl_slot_\name:
    .quad 0
    .popsection
    .pushsection .rodata.str1.1, "aMS", @progbits, 1
.Lpsx_sdl_name_\name:
    .asciz "\name"
    .popsection
    .pushsection .data.rel.ro.psx_sdl_lazy_table, "aw"
    .quad .Lpsx_sdl_name_\name, .Lpsx_sdl_slot_\name
    .popsection
    .text
    .p2align 4
    .globl \name
    .hidden \name
    .type \name, @function
\name:
    .cfi_startproc
    endbr64
    movq .Lpsx_sdl_slot_\name(%rip), %r11
    testq %r11, %r11
    jz 1f
    jmp *%r11
1:  leaq .Lpsx_sdl_slot_\name(%rip), %r11
    jmp psx_sdl_lazy_bind_and_jump
    .cfi_endproc
    .size \name, . - \name
    .endm

    .pushsection .data.rel.ro.psx_sdl_lazy_table, "aw"
    .p2align 3
    .globl psx_sdl_lazy_table_begin
    .hidden psx_sdl_lazy_table_begin
psx_sdl_lazy_table_begin:
    .popsection
)"
PSX_SDL_LAZY_FUNCTIONS(PSX_SDL_LAZY_ENTRY_ASM)
R"(
    .pushsection .data.rel.ro.psx_sdl_lazy_table, "aw"
    .globl psx_sdl_lazy_table_end
    .hidden psx_sdl_lazy_table_end
psx_sdl_lazy_table_end:
    .popsection

    # r11: the slot of the entry that was called. The argument registers (al: the vector
    # registers a variadic call uses) are kept across the binding, then the call goes on as if
    # the entry had jumped straight to the function.
    .text
    .p2align 4
    .type psx_sdl_lazy_bind_and_jump, @function
psx_sdl_lazy_bind_and_jump:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    pushq %r11
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    subq $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    call psx_sdl_lazy_bind_all
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $128, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %r11
    popq %rbp
    .cfi_def_cfa %rsp, 8
    jmp *(%r11)
    .cfi_endproc
    .size psx_sdl_lazy_bind_and_jump, . - psx_sdl_lazy_bind_and_jump
    .section .note.GNU-stack, "", @progbits
    .text
)");
// clang-format on

namespace {

// One row of the table the assembler macro builds. The layout has to match its ".quad name, slot"
// line: two 8-byte pointers in this order, 16 bytes a row with no padding. A field added or moved
// here needs the same change in the macro, or the walk in bind_all reads names as slots.
struct LazyEntry {
    const char *name;
    void **slot;
};

} // namespace

// Both bounds are labels in the assembler above, not objects defined in C++. They are declared as
// arrays so that the name itself is the address. The begin label is emitted before the list
// expands and the end label after it, in the same section, so the rows lie between them.
extern "C" __attribute__((visibility("hidden"))) const LazyEntry psx_sdl_lazy_table_begin[];
// One past the last row: with three functions listed it would lie 48 bytes after the begin label.
extern "C" __attribute__((visibility("hidden"))) const LazyEntry psx_sdl_lazy_table_end[];

namespace {

// The run-time name of the library, which is present without the SDL development files.
constexpr const char kSdlLibrary[] = "libSDL2-2.0.so.0";

// Null until every slot is filled, then the library's handle for the rest of the run. It is not
// closed here, because the slots keep pointing into the library.
void *s_library;
// Threads that make their first SDL calls together meet at this flag: one binds, the others wait
// and then jump through the filled slots.
std::once_flag s_bound;

// Ends the program, because an entry knows nothing of its function's return type and so has no way
// to hand a failure to the caller. _Exit runs no atexit handlers or static destructors, so none of
// them can make another SDL call while the binding is still under way.
[[noreturn]] void cannot_bind(const char *what)
{
    // Read once and first: dlerror clears its text when it is read, and it can be null, which the
    // message replaces with "not found".
    const char *why = dlerror();
    std::fprintf(stderr, "quillfern: cannot load %s: %s: %s\n", kSdlLibrary, what, why ? why : "not found");
    std::_Exit(127);
}

// A slot is written only with its final value, so a thread that finds it filled may jump.
void bind_all(void)
{
    // RTLD_NOW resolves the library's own function references here, so a broken dependency is
    // reported at this point and not in the middle of a later call. RTLD_LOCAL keeps its symbols
    // from serving objects loaded afterwards.
    void *library = dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        cannot_bind("the library does not open");
    // The first call to any entry binds the whole list, so one name the installed library lacks
    // stops the program even if that function would never have been called.
    for (const LazyEntry *e = psx_sdl_lazy_table_begin; e != psx_sdl_lazy_table_end; ++e) {
        void *function = dlsym(library, e->name);
        if (!function)
            cannot_bind(e->name);
        // Pairs with the plain load in the entry, which on x86-64 is atomic for an aligned slot
        // and ordered like an acquire. While the loop runs, another thread may already call
        // through a filled slot, while one that finds its slot empty waits in call_once.
        __atomic_store_n(e->slot, function, __ATOMIC_RELEASE);
    }
    // Stored after the loop, so a non-null handle means that every slot is filled.
    __atomic_store_n(&s_library, library, __ATOMIC_RELEASE);
}

} // namespace

extern "C" {

// Called by name from the assembler, hence the C linkage. The stub keeps the stack aligned for
// this call: the return address, nine pushes and 128 bytes make 208, a multiple of 16, and a
// changed number of saved registers must keep it so. On return the stub reads the slot again
// through r11 and jumps, which relies on this function coming back only when all slots are filled.
__attribute__((visibility("hidden"))) void psx_sdl_lazy_bind_all(void) { std::call_once(s_bound, bind_all); }

// Makes no SDL call, so asking does not load the library. The answer goes from 0 to 1 once and
// never back, and it is still 0 while the slots are being filled.
int psx_sdl_library_loaded(void) { return __atomic_load_n(&s_library, __ATOMIC_ACQUIRE) != nullptr; }

} // extern "C"
