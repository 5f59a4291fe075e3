// The audio proxy: its commands, the replies its requests keep, what a
// refusal or silence leaves, and its data handler. Every array a message or
// reply replaces is released (the sanitizer builds check for leaks).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravex/dravexc_audio.h"
#include "proxy_rig.h"

namespace {

using dravexc_test::Ack;
using dravexc_test::Header;
using dravexc_test::Rig;
using dravexc_test::Stderr;
using dravex_test::WireMsg;

// Runs the audio proxy against a scripted server and checks both what the server received and what
// the proxy's record holds. A test sets the reaction with Answer, Refuse or Ignore, calls the
// proxy, then compares fields of p. The Rig base is built before p, so the client exists when the
// proxy is created, and the destructor body destroys the proxy before the base goes. Structures
// decoded from the wire own their arrays and need their cleanup call.
struct AudioRig : Rig {
  AudioRig() : Rig(DRAVEX_AUDIO_CODE), p(dravexc_audio_create(c(), 0)) {}
  ~AudioRig() { dravexc_audio_destroy(p); }
  dravexc_audio_t* p;
};

// Copies the sound so that waves compare by length and content, not by pointer; a count of 0 gives
// an empty vector.
std::vector<uint8_t> Bytes(const dravex_audio_wav_t& w) {
  return std::vector<uint8_t>(w.data, w.data + w.data_count);
}

TEST(AudioProxy, CommandsCarryWhatTheyAreGiven) {
  AudioRig rig;
  ASSERT_TRUE(rig.connected());
  uint8_t sound[3] = {9, 8, 7};
  ASSERT_EQ(dravexc_audio_wav_play_cmd(rig.p, 3, sound, 0x11), 0);
  ASSERT_EQ(dravexc_audio_wav_stream_rec_cmd(rig.p, 1), 0);
  ASSERT_EQ(dravexc_audio_sample_play_cmd(rig.p, -4), 0);
  // A tone is frequency, duration, link. The second differs in each field, so mixed-up elements or
  // fields would show.
  dravex_audio_tone_t tones[2] = {{440, 0.5f, 1}, {0, 0.25f, 0}};
  dravex_audio_seq_t seq{2, tones};
  ASSERT_EQ(dravexc_audio_seq_play_cmd(rig.p, &seq), 0);
  // The arguments are index, amplitude and active, and the command travels as a list with one
  // channel, as the checks on levels confirm.
  ASSERT_EQ(dravexc_audio_mixer_channel_cmd(rig.p, 3, 0.5f, 1), 0);

  dravex_audio_wav_t wav{};
  // Commands are examined after all have been sent; each is picked out by its subtype.
  ASSERT_TRUE(rig.Command(DRAVEX_AUDIO_CMD_WAV_PLAY, &wav));
  EXPECT_EQ(Bytes(wav), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(wav.format, 0x11u);
  // Frees the array that decoding allocated, which the leak check would otherwise report.
  dravex_audio_wav_t_cleanup(&wav);
  dravex_audio_wav_stream_rec_cmd_t rec{};
  ASSERT_TRUE(rig.Command(DRAVEX_AUDIO_CMD_WAV_STREAM_REC, &rec));
  EXPECT_EQ(rec.state, 1);
  dravex_audio_sample_item_t item{};
  ASSERT_TRUE(rig.Command(DRAVEX_AUDIO_CMD_SAMPLE_PLAY, &item));
  EXPECT_EQ(item.index, -4);
  dravex_audio_seq_t got{};
  ASSERT_TRUE(rig.Command(DRAVEX_AUDIO_CMD_SEQ_PLAY, &got));
  ASSERT_EQ(got.tones_count, 2u);
  EXPECT_EQ(got.tones[0].frequency, 440);
  EXPECT_EQ(got.tones[1].duration, 0.25f);
  dravex_audio_seq_t_cleanup(&got);
  dravex_audio_mixer_channel_list_t levels{};
  ASSERT_TRUE(rig.Command(DRAVEX_AUDIO_CMD_MIXER_CHANNEL, &levels));
  ASSERT_EQ(levels.channels_count, 1u);
  EXPECT_EQ(levels.channels[0].amplitude, 0.5f);
  EXPECT_EQ(levels.channels[0].active, 1);
  EXPECT_EQ(levels.channels[0].index, 3u);
  dravex_audio_mixer_channel_list_t_cleanup(&levels);
}

TEST(AudioProxy, WaveRecordingRefusedOrUnansweredKeepsTheWave) {
  AudioRig rig;
  ASSERT_TRUE(rig.connected());
  uint8_t first[2] = {1, 2};
  dravex_audio_wav_t w{2, first, 5};
  // This first, answered recording gives the record a known wave, against which the two failures
  // below are compared.
  rig.Answer(DRAVEX_AUDIO_REQ_WAV_REC, [&](const WireMsg& m) { return Ack(m, &w); });
  ASSERT_EQ(dravexc_audio_wav_rec(rig.p), 0);
  EXPECT_EQ(Bytes(rig.p->wav_data), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(rig.p->wav_data.format, 5u);

  rig.Refuse(DRAVEX_AUDIO_REQ_WAV_REC);
  // A refusal returns -2, distinct from the -1 for silence below.
  EXPECT_EQ(dravexc_audio_wav_rec(rig.p), -2);
  EXPECT_EQ(Bytes(rig.p->wav_data), (std::vector<uint8_t>{1, 2}));

  // Set only for the ignored request, so that the test does not wait out the default time-out.
  dravexc_client_set_request_timeout(rig.c(), 1);
  rig.Ignore(DRAVEX_AUDIO_REQ_WAV_REC);
  EXPECT_EQ(dravexc_audio_wav_rec(rig.p), -1);
  EXPECT_EQ(Bytes(rig.p->wav_data), (std::vector<uint8_t>{1, 2}));
  EXPECT_NE(std::string(dravexc_error_str()).find("timed out"), std::string::npos);
}

TEST(AudioProxy, RepliesReplaceWhatTheRecordHeld) {
  AudioRig rig;
  ASSERT_TRUE(rig.connected());
  // Sample retrieval, twice: the second wave replaces the first.
  uint8_t a[3] = {1, 2, 3}, b[1] = {4};
  // The inner braces hold byte count, bytes and format; the 6 after them is the sample's index.
  dravex_audio_sample_t sample{{3, a, 1}, 6};
  rig.Answer(DRAVEX_AUDIO_REQ_SAMPLE_RETRIEVE, [&](const WireMsg& m) { return Ack(m, &sample); });
  ASSERT_EQ(dravexc_audio_sample_retrieve(rig.p, 6), 0);
  EXPECT_EQ(Bytes(rig.p->wav_data), (std::vector<uint8_t>{1, 2, 3}));
  // The answer captured sample by reference, so changing it changes the next reply without another
  // Answer. Going from 3 bytes to 1 also shows that the old count does not linger.
  sample.sample = {1, b, 2};
  ASSERT_EQ(dravexc_audio_sample_retrieve(rig.p, 6), 0);
  EXPECT_EQ(Bytes(rig.p->wav_data), (std::vector<uint8_t>{4}));
  EXPECT_EQ(rig.p->wav_data.format, 2u);
  dravex_audio_sample_t req{};
  // Looks at the first of the two requests: it names the slot but carries no sound, which comes
  // only in the reply.
  ASSERT_TRUE(rig.fs().Requests(DRAVEX_AUDIO_CODE, DRAVEX_AUDIO_REQ_SAMPLE_RETRIEVE)[0]
                  .msg.Decode(&req));
  EXPECT_EQ(req.index, 6);
  EXPECT_EQ(req.sample.data_count, 0u);
  dravex_audio_sample_t_cleanup(&req);

  // Mixer details, twice: names are the record's and the old ones go.
  char in[] = "line-in", out[] = "master", pcm[] = "pcm";
  // Name counts include the terminating zero: "line-in" has 7 characters, giving 8, and "master"
  // has 6, giving 7.
  dravex_audio_mixer_channel_detail_t two[2] = {{8, in, 'i'}, {7, out, 'o'}};
  dravex_audio_mixer_channel_detail_t one[1] = {{4, pcm, 's'}};
  // After the count and the array come the default output, here 1, and the default input, here 0.
  dravex_audio_mixer_channel_list_detail_t details{2, two, 1, 0};
  rig.Answer(DRAVEX_AUDIO_REQ_MIXER_CHANNEL_LIST, [&](const WireMsg& m) { return Ack(m, &details); });
  ASSERT_EQ(dravexc_audio_get_mixer_details(rig.p), 0);
  ASSERT_EQ(rig.p->mixer_details_count, 2u);
  EXPECT_STREQ(rig.p->mixer_details[1].name, "master");
  EXPECT_EQ(rig.p->default_output, 1u);
  // The list shrinks from two entries to one. The default input 2 lies outside it and is still
  // expected as sent: the proxy stores the value as given.
  details = {1, one, 0, 2};
  ASSERT_EQ(dravexc_audio_get_mixer_details(rig.p), 0);
  ASSERT_EQ(rig.p->mixer_details_count, 1u);
  EXPECT_STREQ(rig.p->mixer_details[0].name, "pcm");
  EXPECT_EQ(rig.p->mixer_details[0].type, 's');
  EXPECT_EQ(rig.p->default_input, 2u);
  rig.Refuse(DRAVEX_AUDIO_REQ_MIXER_CHANNEL_LIST);
  EXPECT_EQ(dravexc_audio_get_mixer_details(rig.p), -2);
  // A refusal must leave the earlier list in place, as it did for the wave.
  EXPECT_EQ(rig.p->mixer_details_count, 1u);

  // Levels, the slot of a recording, and a refused sample load.
  dravex_audio_mixer_channel_t ch[2] = {{0.25f, 1, 0}, {1, 0, 1}};
  dravex_audio_mixer_channel_list_t levels{2, ch};
  rig.Answer(DRAVEX_AUDIO_REQ_MIXER_CHANNEL_LEVEL, [&](const WireMsg& m) { return Ack(m, &levels); });
  ASSERT_EQ(dravexc_audio_get_mixer_levels(rig.p), 0);
  ASSERT_EQ(rig.p->mixer_data.channels_count, 2u);
  EXPECT_EQ(rig.p->mixer_data.channels[0].amplitude, 0.25f);
  // The same reply again: the values cannot differ, but the array from the first reply must be
  // released.
  ASSERT_EQ(dravexc_audio_get_mixer_levels(rig.p), 0);
  dravex_audio_sample_rec_req_t used{9, 100};
  rig.Answer(DRAVEX_AUDIO_REQ_SAMPLE_REC, [&](const WireMsg& m) { return Ack(m, &used); });
  // The call passes -1 and the reply names slot 9; last_index must come from the reply.
  ASSERT_EQ(dravexc_audio_sample_rec(rig.p, -1, 100), 0);
  EXPECT_EQ(rig.p->last_index, 9);
  rig.Refuse(DRAVEX_AUDIO_REQ_SAMPLE_LOAD);
  EXPECT_EQ(dravexc_audio_sample_load(rig.p, 2, 3, a, 1), -2);
  dravex_audio_sample_t load{};
  // The refused load still reached the server, so its index and sound can be decoded from the
  // recorded request.
  ASSERT_TRUE(rig.fs().Requests(DRAVEX_AUDIO_CODE, DRAVEX_AUDIO_REQ_SAMPLE_LOAD)[0]
                  .msg.Decode(&load));
  EXPECT_EQ(load.index, 2);
  EXPECT_EQ(Bytes(load.sample), (std::vector<uint8_t>{1, 2, 3}));
  dravex_audio_sample_t_cleanup(&load);
}

TEST(AudioProxy, DataHandler) {
  AudioRig rig;
  ASSERT_TRUE(rig.connected());
  ASSERT_EQ(dravexc_audio_subscribe(rig.p, DRAVEX_OPEN_MODE), 0);
  uint8_t a[2] = {1, 2}, b[3] = {3, 4, 5};
  dravex_audio_wav_t w1{2, a, 1}, w2{3, b, 2};
  dravex_audio_mixer_channel_t four[4] = {{0.1f, 1, 0}, {0.2f, 1, 1}, {0.3f, 1, 2}, {0.4f, 1, 3}};
  // Both lists use the same array, so the second message is simply the first two of the four
  // channels.
  dravex_audio_mixer_channel_list_t l4{4, four}, l2{2, four};
  dravex_audio_tone_t tone{440, 1, 1};
  dravex_audio_seq_t seq{1, &tone};
  dravex_audio_state_t state{2};
  // Messages of one kind come in pairs so that the second has to replace what the first stored:
  // the wave grows from 2 bytes to 3 and the mixer shrinks from 4 channels to 2. The last state
  // message has no body and must leave the state at 2.
  ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_AUDIO_DATA_WAV_REC, &w1),
                         rig.Data(DRAVEX_AUDIO_DATA_WAV_REC, &w2),
                         rig.Data(DRAVEX_AUDIO_DATA_MIXER_CHANNEL, &l4),
                         rig.Data(DRAVEX_AUDIO_DATA_MIXER_CHANNEL, &l2),
                         rig.Data(DRAVEX_AUDIO_DATA_SEQ, &seq),
                         rig.Data(DRAVEX_AUDIO_DATA_SEQ, &seq),
                         rig.Data(DRAVEX_AUDIO_DATA_STATE, &state),
                         rig.Data(DRAVEX_AUDIO_DATA_STATE, nullptr)}));
  EXPECT_EQ(Bytes(rig.p->wav_data), (std::vector<uint8_t>{3, 4, 5}));
  EXPECT_EQ(rig.p->wav_data.format, 2u);
  ASSERT_EQ(rig.p->mixer_data.channels_count, 2u);
  EXPECT_EQ(rig.p->mixer_data.channels[1].amplitude, 0.2f);
  ASSERT_EQ(rig.p->seq_data.tones_count, 1u);
  EXPECT_EQ(rig.p->seq_data.tones[0].frequency, 440);
  EXPECT_EQ(rig.p->state, 2u);  // recording, not playing

  // Subtype 9 is one the handler does not take. The size 4 matches junk, so the message has a body
  // and the warning can only concern its type.
  dravex_msghdr_t h = Header(DRAVEX_AUDIO_CODE, DRAVEX_MSGTYPE_DATA, 9, 4);
  uint32_t junk = 0;
  // Calls the handler directly, without the server, so that the captured text holds just its
  // warning.
  std::string err = Stderr([&] { dravexc_audio_putmsg(rig.p, &h, &junk); });
  // The lower-case "skipping" is the wording of dravexc__skip. That text ends in a newline of its
  // own and the warning output adds another, hence two at the end.
  EXPECT_EQ(err,
            "dravexc warning   : warning : skipping audio message with unknown "
            "type/subtype: data/9\n\n");
}

}  // namespace
