// The recording side of the CD-ROM port harness: the link sends every psx_irq_raise, every push
// and reset of the SPU's CD-audio input, every audio-trace event, the netplay question and the
// save-state disc scope here.
#include "cdrom_harness.h"

#include "cdrom_read_harness.h"
#include "core/interrupts.h"

namespace cdrom_test {

std::vector<IrqRaise> &raises()
{
    static std::vector<IrqRaise> recorded;
    return recorded;
}

std::vector<u8> &dma_ram()
{
    static std::vector<u8> ram;
    return ram;
}

AudioRecord &audio()
{
    static AudioRecord record;
    return record;
}

int &netplay_session()
{
    static int on = 0;
    return on;
}

std::vector<int> &disc_scopes()
{
    static std::vector<int> scopes;
    return scopes;
}

} // namespace cdrom_test

extern "C" {
void __real_psx_irq_raise(int line, int detail);

void __wrap_psx_irq_raise(int line, int detail)
{
    cdrom_test::raises().push_back({line, detail, psx_cycle_count});
    __real_psx_irq_raise(line, detail);
}

void __wrap_spu_cd_audio_push(const s16 *frames, int n)
{
    cdrom_test::AudioRecord &a = cdrom_test::audio();
    a.frames.insert(a.frames.end(), frames, frames + 2 * n);
    a.pushes.push_back(n);
}

void __wrap_spu_cd_audio_reset(void)
{
    ++cdrom_test::audio().resets;
    if (cdrom::s_lid.open)
        ++cdrom_test::audio().resets_with_lid_open;
}

void __wrap_audio_trace_event(u32 type, u32 value, u32 extra)
{
    cdrom_test::audio().events.push_back({type, value, extra});
}

int __wrap_psx_netplay_active(void) { return cdrom_test::netplay_session(); }

void __wrap_savestate_set_disc_scope(int disc) { cdrom_test::disc_scopes().push_back(disc); }
}
