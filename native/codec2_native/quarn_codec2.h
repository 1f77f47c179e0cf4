/* The six functions of codec2_native. The client resolves them by name at
 * run time; this header only gives their shapes. */
#ifndef QUARN_CODEC2_H
#define QUARN_CODEC2_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QUARN_CODEC2_BUILDING)
#define QUARN_CODEC2_EXPORT __attribute__((visibility("default")))
#else
#define QUARN_CODEC2_EXPORT
#endif

/* codec2's own opaque state. */
struct CODEC2;

/* A new state for modes 0 to 5 and 8; null for any other mode or when
 * memory runs out. */
QUARN_CODEC2_EXPORT struct CODEC2* quarn_codec2_create(int mode);
QUARN_CODEC2_EXPORT void quarn_codec2_destroy(struct CODEC2* state);
/* Samples at 8 kHz in one frame. */
QUARN_CODEC2_EXPORT int quarn_codec2_samples_per_frame(struct CODEC2* state);
/* Bytes of one encoded frame. */
QUARN_CODEC2_EXPORT int quarn_codec2_bytes_per_frame(struct CODEC2* state);
/* One frame of samples in, one frame of bytes out. */
QUARN_CODEC2_EXPORT void quarn_codec2_encode(struct CODEC2* state, unsigned char* bytes, short* samples);
/* One frame of bytes in, one frame of samples out. */
QUARN_CODEC2_EXPORT void quarn_codec2_decode(struct CODEC2* state, short* samples, const unsigned char* bytes);

#ifdef __cplusplus
}
#endif

#endif
