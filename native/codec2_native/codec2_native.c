/* codec2_native: the codec2 speech codec behind six plain C functions. */
#define QUARN_CODEC2_BUILDING 1
#include "quarn_codec2.h"

#include <codec2.h>

struct CODEC2* quarn_codec2_create(int mode) {
  /* The system codec2 also builds states for modes beyond the ones voice
   * notes use (450 and 450PWB); those must never reach a caller. */
  switch (mode) {
    case CODEC2_MODE_3200:
    case CODEC2_MODE_2400:
    case CODEC2_MODE_1600:
    case CODEC2_MODE_1400:
    case CODEC2_MODE_1300:
    case CODEC2_MODE_1200:
    case CODEC2_MODE_700C:
      return codec2_create(mode);
    default:
      return 0;
  }
}

void quarn_codec2_destroy(struct CODEC2* state) { codec2_destroy(state); }

int quarn_codec2_samples_per_frame(struct CODEC2* state) { return codec2_samples_per_frame(state); }

int quarn_codec2_bytes_per_frame(struct CODEC2* state) { return codec2_bytes_per_frame(state); }

void quarn_codec2_encode(struct CODEC2* state, unsigned char* bytes, short* samples) {
  codec2_encode(state, bytes, samples);
}

void quarn_codec2_decode(struct CODEC2* state, short* samples, const unsigned char* bytes) {
  codec2_decode(state, samples, bytes);
}
