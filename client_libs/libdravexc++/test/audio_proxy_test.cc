// The audio proxy class against the fake server: the mixer table it
// prints, its checked accessors, and requests that are refused or never
// answered.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cxx_rig.h"

namespace {

using dravexcxx_test::Rig;
using dravex_test::WireMsg;

// Mixer details and levels fetched from the server, the state pushed.
class AudioTable : public testing::Test {
 protected:
  // The answers must be in place before the two requests, which wait for the server's reply. The
  // handlers point at details and levels, which are declared ahead of rig and so outlive its
  // server.
  void SetUp() override {
    rig.Answer(DRAVEX_AUDIO_REQ_MIXER_CHANNEL_LIST,
               [this](const WireMsg& m) { return dravex_test::Ack(m, &details); });
    rig.Answer(DRAVEX_AUDIO_REQ_MIXER_CHANNEL_LEVEL,
               [this](const WireMsg& m) { return dravex_test::Ack(m, &levels); });
    audio.GetMixerDetails();
    audio.GetMixerLevels();
  }
  // ASSERT_TRUE only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop as well. Push reads nothing when the state is already s.
  void SetState(uint32_t s) {
    dravex_audio_state_t st{s};
    ASSERT_TRUE(rig.Push({rig.Data(DRAVEX_AUDIO_CODE, DRAVEX_AUDIO_DATA_STATE, &st)},
                         [&] { return audio.GetState() == s; }));
  }
  std::string Printed() {
    std::ostringstream out;
    out << audio;
    return out.str();
  }

  char master[7] = "master", pcm[4] = "pcm";
  // The counts include the NUL, at which GetRow stops copying.
  dravex_audio_mixer_channel_detail_t d[2] = {{7, master, 'o'}, {4, pcm, 'i'}};
  dravex_audio_mixer_channel_list_detail_t details{2, d, 0, 1};
  // One more channel than there are details, so row 2 has a level but no name.
  dravex_audio_mixer_channel_t ch[3] = {{0.5f, 'A', 0}, {1, 'B', 1}, {0.25f, 'C', 2}};
  dravex_audio_mixer_channel_list_t levels{3, ch};
  Rig rig;
  // Declared after rig, so it is built on a live client and unsubscribes before that client is
  // destroyed.
  DravexCc::AudioProxy audio{&rig.client, 0};
};

// The table has min(3, 2) = 2 rows, leaving out channel C, and state 3 sets both the playing and
// the recording bit.
TEST_F(AudioTable, PrintsTheRowsBothListsHave) {
  ASSERT_NO_FATAL_FAILURE(SetState(3));
  EXPECT_EQ(audio.GetMixerDetailsCount(), 2u);
  EXPECT_EQ(audio.GetChannelCount(), 3u);
  std::ostringstream out;
  out << audio;
  EXPECT_EQ(out.str(),
            "2 channels:\n"
            "Index\tValue\tState\tType\tName\n"
            "0\t0.500\tA\to\tmaster\n"
            "1\t1.000\tB\ti\tpcm\n"
            "State:\tPlaying\tRecording\n");
  // The stream's own precision and notation are given back.
  EXPECT_EQ(out.precision(), 6);
  EXPECT_FALSE(out.flags() & std::ios::fixed);
  // This empties the text but leaves the format alone, so a leaked setting would show below as
  // 0.500.
  out.str("");
  out << 0.5;
  EXPECT_EQ(out.str(), "0.5");
}

TEST_F(AudioTable, StateLine) {
  struct {
    uint32_t state;
    const char* line;
  } cases[] = {{0, "State:\tStopped\n"},
               {1, "State:\tPlaying\t\n"},
               {2, "State:\tRecording\n"},
               {4, "State:\t\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_NO_FATAL_FAILURE(SetState(c.state));
    std::string text = Printed();
    // The column heading State has no colon, so the search finds the last line.
    std::string last = text.substr(text.rfind("State:"));
    EXPECT_EQ(last, c.line);
  }
}

TEST_F(AudioTable, IndexedAccessorsCheckTheirIndex) {
  EXPECT_EQ(audio.GetChannel(2).amplitude, 0.25f);
  EXPECT_STREQ(audio.GetMixerDetails(1).name, "pcm");
  // 3 is the first index past the channels, and -1 covers the negative side.
  for (int i : {3, -1}) {
    try {
      audio.GetChannel(i);
      ADD_FAILURE() << "channel " << i;
    } catch (const DravexCc::DravexError& e) {
      EXPECT_EQ(e.GetErrorCode(), -1);
      EXPECT_EQ(e.GetErrorFun(), "AudioProxy::GetChannel");
    }
  }
  try {
    audio.GetMixerDetails(2);
    ADD_FAILURE() << "detail 2";
  } catch (const DravexCc::DravexError& e) {
    EXPECT_EQ(e.GetErrorCode(), -1);
    EXPECT_EQ(e.GetErrorFun(), "AudioProxy::GetMixerDetails");
  }
}

TEST(AudioProxyClass, RefusedAndUnansweredRequestsThrow) {
  Rig rig;
  DravexCc::AudioProxy audio(&rig.client, 0);
  EXPECT_EQ(audio.GetInterface(), DRAVEX_AUDIO_CODE);
  EXPECT_EQ(audio.GetIndex(), 0u);
  rig.Answer(DRAVEX_AUDIO_REQ_WAV_REC, [](const WireMsg& m) { return dravex_test::Nack(m); });
  try {
    audio.RecordWav();
    ADD_FAILURE() << "no exception";
  } catch (const DravexCc::DravexError& e) {
    std::ostringstream out;
    out << e;
    EXPECT_EQ(out.str(), "AudioProxy::RecordWav(-2) : NACK");
  }
  // One second in place of the default 5 keeps the wait for the unanswered request short.
  dravexc_client_set_request_timeout(rig.client.GetClient(), 1);
  // An empty Answer sends nothing back, so the request ends by time-out with -1 and the library's
  // text, not as a NACK.
  rig.fs.Handle(DRAVEX_AUDIO_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_AUDIO_REQ_SAMPLE_RETRIEVE,
                [](const dravex_test::FakeServer::Received&) {
                  return dravex_test::FakeServer::Answer{};
                });
  try {
    audio.GetSample(2);
    ADD_FAILURE() << "no exception";
  } catch (const DravexCc::DravexError& e) {
    EXPECT_EQ(e.GetErrorCode(), -1);
    EXPECT_EQ(e.GetErrorFun(), "AudioProxy::GetSample");
    EXPECT_EQ(e.GetErrorStr(), "timed out waiting for server reply to request audio:0:request:3");
  }

  // Commands go out as given.
  audio.SetMixerLevel(3, 0.5f, 1);
  audio.SetWavStremRec(true);
  EXPECT_TRUE(dravex_test::FakeServer::WaitFor([&] {
    // Only commands to the audio interface count, so the requests made above are left out.
    int n = 0;
    for (const auto& r : rig.fs.received())
      n += r.msg.hdr.type == DRAVEX_MSGTYPE_CMD && r.msg.hdr.addr.interf == DRAVEX_AUDIO_CODE;
    return n == 2;
  }));
}

}  // namespace
