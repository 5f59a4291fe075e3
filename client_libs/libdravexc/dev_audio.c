/* The audio proxy (see dravex/dravexc_audio.h). */
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_audio.h"
#include "proxy.h"

/* Mirrors an audio device's wave, tone sequence, mixer levels and mixer details in a client-side
   record, and sends it play, record and mixer commands. Array data from incoming messages is
   deep-copied into the record, while arrays in replies to requests are taken over by moving their
   pointers. Commands return the write's result unchanged; requests turn a non-negative result into
   0. The record owns its arrays, so an update must release the old ones, and destroy releases what
   is left. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_audio_putmsg((dravexc_audio_t*)device, header, data);
}

dravexc_audio_t* dravexc_audio_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_audio_t), DRAVEX_AUDIO_CODE, index,
                               putmsg);
}

/* Each detail is cleaned up before the array that holds them all is freed. Clearing the pointer
   and count lets dravexc_audio_get_mixer_details refill the fields, or leave them empty when a
   request succeeds without a reply. */
static void release_details(dravexc_audio_t* device) {
  for (uint32_t i = 0; i < device->mixer_details_count; i++)
    dravex_audio_mixer_channel_detail_t_cleanup(&device->mixer_details[i]);
  free(device->mixer_details);
  device->mixer_details = NULL;
  device->mixer_details_count = 0;
}

void dravexc_audio_destroy(dravexc_audio_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  release_details(device);
  dravex_audio_wav_t_cleanup(&device->wav_data);
  dravex_audio_seq_t_cleanup(&device->seq_data);
  dravex_audio_mixer_channel_list_t_cleanup(&device->mixer_data);
  free(device);
}

int dravexc_audio_subscribe(dravexc_audio_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_audio_unsubscribe(dravexc_audio_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* Replaces the record's copy of a data message's body (field, a record of
 * the message's structure) by a deep copy of body. When the copy cannot be
 * made the error names what was lost; the old copy is kept, or released too
 * when drop_old is set. */
static void replace(const dravex_msghdr_t* header, void* field, size_t size,
                    const void* body, int drop_old, const char* what) {
  /* The functions are chosen by the message's type and subtype, so field must have that same
     structure. The switch in dravexc_audio_putmsg keeps the two paired. */
  dravex_copy_fn_t copy =
      dravexxdr_get_copyfunc(DRAVEX_AUDIO_CODE, header->type, header->subtype);
  dravex_cleanup_fn_t cleanup =
      dravexxdr_get_cleanupfunc(DRAVEX_AUDIO_CODE, header->type, header->subtype);
  /* With drop_old the record is emptied first and stays empty if the copy fails. The zeroing is
     needed because cleanup runs on field again further down and must not meet pointers that were
     already released. */
  if (drop_old) {
    cleanup(field);
    memset(field, 0, size);
  }
  union {
    dravex_audio_wav_t wav;
    dravex_audio_seq_t seq;
    dravex_audio_mixer_channel_list_t levels;
  } fresh;
  /* The union needs a member for each structure passed in. The size test comes first so that copy
     never writes a larger one into it. A return of 0 from copy counts as failure. */
  if (size > sizeof fresh || copy(&fresh, body) == 0) {
    dravexc__error("Failed to allocate space to store %s locally", what);
    return;
  }
  /* The old arrays go only once the new copy exists. The memcpy then hands the pointers in fresh
     to field, which is why fresh itself is not cleaned up. */
  cleanup(field);
  memcpy(field, &fresh, size);
}

void dravexc_audio_putmsg(dravexc_audio_t* device, dravex_msghdr_t* header,
                          void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA) {
    /* A data message without a body is dropped without a report, whatever its subtype. */
    if (header->size == 0 || !data) return;
    switch (header->subtype) {
      case DRAVEX_AUDIO_DATA_WAV_REC:
        if (!dravexc__record(header, data, sizeof device->wav_data)) return;
        /* The old wave goes whatever happens to the new one. */
        replace(header, &device->wav_data, sizeof device->wav_data, data, 1,
                "wave data");
        return;
      case DRAVEX_AUDIO_DATA_SEQ:
        if (!dravexc__record(header, data, sizeof device->seq_data)) return;
        replace(header, &device->seq_data, sizeof device->seq_data, data, 0,
                "tone sequence");
        return;
      case DRAVEX_AUDIO_DATA_MIXER_CHANNEL:
        if (!dravexc__record(header, data, sizeof device->mixer_data)) return;
        replace(header, &device->mixer_data, sizeof device->mixer_data, data, 0,
                "mixer levels");
        return;
      case DRAVEX_AUDIO_DATA_STATE: {
        const dravex_audio_state_t* s = dravexc__record(header, data, sizeof *s);
        if (s) device->state = s->state;
        return;
      }
    }
  }
  /* Reached by messages that are not data and by data subtypes without a case, since each case
     above returns. */
  dravexc__skip("audio", header);
}

static int command(dravexc_audio_t* device, uint8_t subtype, void* body) {
  return dravexc_client_write(device->info.client, &device->info, subtype, body,
                              NULL);
}

int dravexc_audio_wav_play_cmd(dravexc_audio_t* device, uint32_t data_count,
                               uint8_t* data, uint32_t format) {
  dravex_audio_wav_t cmd;
  cmd.data_count = data_count;
  cmd.data = data;
  cmd.format = format;
  return command(device, DRAVEX_AUDIO_CMD_WAV_PLAY, &cmd);
}

int dravexc_audio_wav_stream_rec_cmd(dravexc_audio_t* device, uint8_t state) {
  dravex_audio_wav_stream_rec_cmd_t cmd;
  cmd.state = state;
  return command(device, DRAVEX_AUDIO_CMD_WAV_STREAM_REC, &cmd);
}

int dravexc_audio_sample_play_cmd(dravexc_audio_t* device, int index) {
  dravex_audio_sample_item_t cmd;
  cmd.index = index;
  return command(device, DRAVEX_AUDIO_CMD_SAMPLE_PLAY, &cmd);
}

int dravexc_audio_seq_play_cmd(dravexc_audio_t* device, dravex_audio_seq_t* tones) {
  return command(device, DRAVEX_AUDIO_CMD_SEQ_PLAY, tones);
}

int dravexc_audio_mixer_multchannels_cmd(dravexc_audio_t* device,
                                         dravex_audio_mixer_channel_list_t* levels) {
  return command(device, DRAVEX_AUDIO_CMD_MIXER_CHANNEL, levels);
}

int dravexc_audio_mixer_channel_cmd(dravexc_audio_t* device, uint32_t index,
                                    float amplitude, uint8_t active) {
  /* The single-channel command is a list of one: it shares the subtype of the multichannel
     command. Both structures are locals, valid only until this function returns. */
  dravex_audio_mixer_channel_t channel;
  channel.amplitude = amplitude;
  channel.active = active;
  channel.index = index;
  dravex_audio_mixer_channel_list_t cmd;
  cmd.channels_count = 1;
  cmd.channels = &channel;
  return command(device, DRAVEX_AUDIO_CMD_MIXER_CHANNEL, &cmd);
}

/* The request's result: negative as the client library gave it, else 0. */
static int request(dravexc_audio_t* device, uint8_t subtype, void* body,
                   void** reply) {
  int result = dravexc_client_request(device->info.client, &device->info,
                                      subtype, body, reply);
  /* A result of 5 becomes 0, while -2 is passed on as it is. */
  return result < 0 ? result : 0;
}

/* Gives wav_data the wave's arrays and leaves the wave empty; the old wave
 * is released. */
static void take_wave(dravexc_audio_t* device, dravex_audio_wav_t* wave) {
  dravex_audio_wav_t_cleanup(&device->wav_data);
  if (wave) {
    /* The assignment copies pointers, not samples. Zeroing the source leaves the record as the
       only owner, so freeing the reply afterwards does not release the same arrays. */
    device->wav_data = *wave;
    memset(wave, 0, sizeof *wave);
  } else {
    /* Without a new wave the record must still lose the pointers released just above. */
    memset(&device->wav_data, 0, sizeof device->wav_data);
  }
}

int dravexc_audio_wav_rec(dravexc_audio_t* device) {
  dravex_audio_wav_t* reply = NULL;
  int result = request(device, DRAVEX_AUDIO_REQ_WAV_REC, NULL, (void**)&reply);
  if (result < 0) return result;
  take_wave(device, reply);
  dravex_audio_wav_t_free(reply);
  return 0;
}

int dravexc_audio_sample_load(dravexc_audio_t* device, int index,
                              uint32_t data_count, uint8_t* data,
                              uint32_t format) {
  dravex_audio_sample_t req;
  req.sample.data_count = data_count;
  req.sample.data = data;
  req.sample.format = format;
  req.index = index;
  return request(device, DRAVEX_AUDIO_REQ_SAMPLE_LOAD, &req, NULL);
}

int dravexc_audio_sample_retrieve(dravexc_audio_t* device, int index) {
  dravex_audio_sample_t req;
  /* The request carries only an index; zeroing gives its unused wave a count of 0 and no data. */
  memset(&req, 0, sizeof req);
  req.index = index;
  dravex_audio_sample_t* reply = NULL;
  int result = request(device, DRAVEX_AUDIO_REQ_SAMPLE_RETRIEVE, &req, (void**)&reply);
  if (result < 0) return result;
  /* The wave sits inside the reply, so it is moved out before the reply is freed. */
  take_wave(device, reply ? &reply->sample : NULL);
  dravex_audio_sample_t_free(reply);
  return 0;
}

int dravexc_audio_sample_rec(dravexc_audio_t* device, int index, uint32_t length) {
  dravex_audio_sample_rec_req_t req;
  req.index = index;
  req.length = length;
  dravex_audio_sample_rec_req_t* reply = NULL;
  int result = request(device, DRAVEX_AUDIO_REQ_SAMPLE_REC, &req, (void**)&reply);
  if (result < 0) return result;
  if (reply) {
    /* The index is taken from the reply, not from the argument. Without a reply last_index keeps
       its earlier value, although the call still returns 0. */
    device->last_index = reply->index;
    dravex_audio_sample_rec_req_t_free(reply);
  }
  return 0;
}

int dravexc_audio_get_mixer_levels(dravexc_audio_t* device) {
  dravex_audio_mixer_channel_list_t* reply = NULL;
  int result = request(device, DRAVEX_AUDIO_REQ_MIXER_CHANNEL_LEVEL, NULL,
                       (void**)&reply);
  if (result < 0) return result;
  /* The old levels are released only after the request succeeded, so a failure keeps them. A
     success without a reply leaves an empty list. */
  dravex_audio_mixer_channel_list_t_cleanup(&device->mixer_data);
  memset(&device->mixer_data, 0, sizeof device->mixer_data);
  if (reply) {
    device->mixer_data = *reply;
    free(reply);  /* its arrays are the record's now */
  }
  return 0;
}

int dravexc_audio_get_mixer_details(dravexc_audio_t* device) {
  dravex_audio_mixer_channel_list_detail_t* reply = NULL;
  int result = request(device, DRAVEX_AUDIO_REQ_MIXER_CHANNEL_LIST, NULL,
                       (void**)&reply);
  if (result < 0) return result;
  release_details(device);
  /* The defaults are reset along with the details, so that none outlives the list it was reported
     with. */
  device->default_output = 0;
  device->default_input = 0;
  if (reply) {
    device->mixer_details_count = reply->details_count;
    device->mixer_details = reply->details;
    device->default_output = reply->default_output;
    device->default_input = reply->default_input;
    free(reply);  /* its arrays are the record's now */
  }
  return 0;
}
