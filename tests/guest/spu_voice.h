/* The one-shot sound the SPU voice guest program uploads and plays, shared with the host test that
 * checks the SPU's records after the run: four ADPCM blocks at 0x1000; the interrupt address lies
 * in block 2, block 3 ends the sound (loop end without repeat). Plain C for both sides. */
#ifndef SPU_VOICE_H
#define SPU_VOICE_H

#define SPU_VOICE_SOUND_ADDR 0x1000u
#define SPU_VOICE_SOUND_BLOCKS 4u
#define SPU_VOICE_IRQ_ADDR 0x1020u /* block 2 */
#define SPU_VOICE_LAST_BLOCK_ADDR 0x1030u

/* Byte k of the sound: header shift 0 and filter 0, flags, then nibbles of 7. */
static inline unsigned char spu_voice_sound_byte(unsigned k)
{
    unsigned block = k >> 4, at = k & 15u;
    if (at == 0)
        return 0;
    if (at == 1)
        return (unsigned char)(block == SPU_VOICE_SOUND_BLOCKS - 1u ? 1u : 0u);
    return 0x77;
}

#endif
