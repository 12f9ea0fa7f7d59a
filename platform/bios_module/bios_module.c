/* The BIOS module's backend. The BIOS translator (quillfern-bios) emits a source that defines the
 * image's identity (QF_IMAGE_CRC32, QF_IMAGE_ID) and includes this file; the builder compiles it
 * into a shared object that the host loads and registers as a BIOS backend.
 *
 * It is the interpreter-only backend compiled as a module: the BIOS call vectors (0xA0, 0xB0, 0xC0
 * with the function number in t1) are served by the same call service, bios_call_service.c,
 * staged beside this file (console output calls and Exec, A0h 43h); every other target goes to
 * the host's dirty-RAM dispatch, and a target that nothing can run to the host's unknown-dispatch
 * report. The host's tables are handed over once
 * at init and copied. */
#include "exec/psx_bios_module.h"

/* The call service the interpreter-only backend shares, compiled in and kept private to the
   module: it exports its four entry points and nothing else. */
#define BIOS_CALL_LINKAGE static
#include "bios_call_service.c"

#if !defined(QF_IMAGE_CRC32) || !defined(QF_IMAGE_ID)
#error "the BIOS translator defines the image's QF_IMAGE_CRC32 and QF_IMAGE_ID"
#endif

#define QF_EXPORT __attribute__((visibility("default")))

enum { REG_T1 = 9, REG_RA = 31 };

static PsxBiosModuleCallbacks s_host;
static void (*s_unknown_dispatch)(CPUState *cpu, u32 target, u32 physical);

static const PsxBiosImageInfo s_image = {0, 0, 0, 0, 0, PSX_BIOS_MODULE_IMAGE_BYTES, QF_IMAGE_CRC32, 0, "",
                                         QF_IMAGE_ID, NULL};

/* One step from pc; leaves in cpu->pc where execution continues. */
static void step(CPUState *cpu, u32 pc, u32 return_address)
{
    const u32 vector = bios_call_vector_of(pc);
    if (vector == 0xA0 && cpu->gpr[REG_T1] == BIOS_CALL_EXEC_FUNCTION) {
        bios_call_exec(cpu);
        return;
    }
    if (vector) {
        bios_call_serve(cpu, vector, "bios-module");
        cpu->pc = cpu->gpr[REG_RA];
        return;
    }
    cpu->pc = 0;
    if (!s_host.dirty_ram_dispatch(cpu, pc, return_address))
        s_unknown_dispatch(cpu, pc, pc & 0x1FFFFFFFu);
}

/* Each entry raises the dispatch depth for its duration, as compiled code does, so that nested
   host dispatches meet the dispatcher's recursion guard; an escape by longjmp skips the decrement
   and the host resets the depth on every such escape. */
static void module_dispatch(CPUState *cpu, u32 pc)
{
    ++*s_host.dispatch_depth;
    while (pc) {
        step(cpu, pc, 0);
        pc = cpu->pc;
    }
    --*s_host.dispatch_depth;
}

static void module_dispatch_call(CPUState *cpu, u32 target, u32 return_address)
{
    ++*s_host.dispatch_depth;
    u32 pc = target;
    while (pc && pc != return_address) {
        step(cpu, pc, return_address);
        pc = cpu->pc;
    }
    cpu->pc = 0;
    --*s_host.dispatch_depth;
}

static int module_is_entry(u32 address)
{
    (void)address;
    return 0;
}

static const PsxBiosBackend s_backend = {&s_image, module_dispatch, module_dispatch_call, NULL, 0, NULL, 0,
                                         module_is_entry};

QF_EXPORT u32 psx_bios_module_abi(void) { return PSX_BIOS_MODULE_ABI; }

QF_EXPORT u32 psx_bios_module_codegen_hash(void) { return PSX_OVERLAY_CODEGEN_HASH; }

/* Accepts the tables only when everything this backend calls is there. */
QF_EXPORT int psx_bios_module_init(const OverlayCallbacks *overlay, const PsxBiosModuleCallbacks *bios)
{
    if (!overlay || !bios || bios->size < PSX_BIOS_MODULE_CALLBACKS_SIZE || !overlay->unknown_dispatch ||
        !bios->dirty_ram_dispatch || !bios->dispatch_depth)
        return 0;
    s_host = *bios;
    s_unknown_dispatch = overlay->unknown_dispatch;
    return 1;
}

QF_EXPORT const PsxBiosBackend *psx_bios_module_backend(void) { return &s_backend; }
