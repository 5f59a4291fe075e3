/* The audio proxy: the client side of a sound device (interface 9).
 *
 * It plays and records sound, stores and plays samples, plays tone
 * sequences and drives the mixer. The record keeps the last wave, tone
 * sequence, mixer levels and state the device sent, the mixer's channel
 * details and the slot of the last recorded sample. It owns every array in
 * it (the detail names included) and resizes them to each message or reply
 * that replaces them; a request that fails leaves the record as it was. */
#ifndef DRAVEX_DRAVEXC_AUDIO_H
#define DRAVEX_DRAVEXC_AUDIO_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_audio {
  dravexc_device_t info;
  /* The mixer's channels, from dravexc_audio_get_mixer_details. */
  uint32_t mixer_details_count;
  dravex_audio_mixer_channel_detail_t* mixer_details;
  /* Channel numbers of the default output and input, likewise. */
  uint32_t default_output;
  uint32_t default_input;
  /* The last wave: recorded, streamed or retrieved. */
  dravex_audio_wav_t wav_data;
  /* The last tone sequence. */
  dravex_audio_seq_t seq_data;
  /* The last mixer levels. */
  dravex_audio_mixer_channel_list_t mixer_data;
  /* DRAVEX_AUDIO_STATE_PLAYING and DRAVEX_AUDIO_STATE_RECORDING bits. */
  uint32_t state;
  /* The slot the last sample recording used. */
  int32_t last_index;
} dravexc_audio_t;

DRAVEXC_EXPORT dravexc_audio_t* dravexc_audio_create(dravexc_client_t* client,
                                                     uint32_t index);
/* Unregisters the proxy and releases it with every array it owns. */
DRAVEXC_EXPORT void dravexc_audio_destroy(dravexc_audio_t* device);
DRAVEXC_EXPORT int dravexc_audio_subscribe(dravexc_audio_t* device, int access);
DRAVEXC_EXPORT int dravexc_audio_unsubscribe(dravexc_audio_t* device);
/* The data handler: wave (1), tone sequence (2), mixer levels (3) and state
 * (4); a message without body is ignored. */
DRAVEXC_EXPORT void dravexc_audio_putmsg(dravexc_audio_t* device,
                                         dravex_msghdr_t* header, void* data);

/* Commands; each returns the write result. What they are given stays the
 * caller's. */
DRAVEXC_EXPORT int dravexc_audio_wav_play_cmd(dravexc_audio_t* device,
                                              uint32_t data_count,
                                              uint8_t* data, uint32_t format);
/* Starts (non-zero) or stops streaming what is recorded. */
DRAVEXC_EXPORT int dravexc_audio_wav_stream_rec_cmd(dravexc_audio_t* device,
                                                    uint8_t state);
DRAVEXC_EXPORT int dravexc_audio_sample_play_cmd(dravexc_audio_t* device,
                                                 int index);
DRAVEXC_EXPORT int dravexc_audio_seq_play_cmd(dravexc_audio_t* device,
                                              dravex_audio_seq_t* tones);
DRAVEXC_EXPORT int dravexc_audio_mixer_multchannels_cmd(
    dravexc_audio_t* device, dravex_audio_mixer_channel_list_t* levels);
/* Sets one channel's level and switch. */
DRAVEXC_EXPORT int dravexc_audio_mixer_channel_cmd(dravexc_audio_t* device,
                                                   uint32_t index,
                                                   float amplitude,
                                                   uint8_t active);

/* Requests; each returns 0, -1 on failure or time-out, or -2 when refused.
 * An answer without body counts as an empty one. */
/* Records a wave into wav_data. */
DRAVEXC_EXPORT int dravexc_audio_wav_rec(dravexc_audio_t* device);
/* Stores a wave in the device's slot index. */
DRAVEXC_EXPORT int dravexc_audio_sample_load(dravexc_audio_t* device, int index,
                                             uint32_t data_count, uint8_t* data,
                                             uint32_t format);
/* Fetches the wave of slot index into wav_data. */
DRAVEXC_EXPORT int dravexc_audio_sample_retrieve(dravexc_audio_t* device,
                                                 int index);
/* Records a sample of the given length into slot index; last_index takes
 * the slot the device used. */
DRAVEXC_EXPORT int dravexc_audio_sample_rec(dravexc_audio_t* device, int index,
                                            uint32_t length);
/* Fetches the mixer levels into mixer_data. */
DRAVEXC_EXPORT int dravexc_audio_get_mixer_levels(dravexc_audio_t* device);
/* Fetches the mixer's channels and defaults. */
DRAVEXC_EXPORT int dravexc_audio_get_mixer_details(dravexc_audio_t* device);

#ifdef __cplusplus
}
#endif

#endif
