// The class-based client layer: the client library's connection object and
// proxies wrapped in classes for programs that call them from several
// threads.
//
// A DravexClient owns one connection and one mutex; every call of the layer
// on that connection or its proxies holds the mutex for its whole duration,
// and accessors return copies taken under it. Every failure is thrown as a
// DravexError; the layer prints nothing itself.
#ifndef DRAVEX_DRAVEXCXX_H
#define DRAVEX_DRAVEXCXX_H

#include <cstdint>
#include <ostream>
#include <string>

#include <boost/thread/mutex.hpp>
#include <boost/thread/locks.hpp>

#include "dravex/dravexc.h"
#include "dravex/dravexc_audio.h"
#include "dravex/dravexc_joystick.h"

namespace DravexCc {

// A failure: the function it happened in ("Class::Method", constructors
// with "()"), what went wrong, and a code: -1 for the layer's own failures,
// otherwise the failed client library call's result (-2: refused).
class DravexError {
 public:
  DravexError(std::string aFun, std::string aStr, int aCode);

  std::string GetErrorStr() const { return mStr; }
  std::string GetErrorFun() const { return mFun; }
  int GetErrorCode() const { return mCode; }

 private:
  std::string mStr;
  std::string mFun;
  int mCode;
};

// function(code) : text, without a line end.
std::ostream& operator<<(std::ostream& os, const DravexError& e);

// The connection to one server.
class DravexClient {
 public:
  // Connects to host:port over the transport (DRAVEXC_TRANSPORT_TCP or
  // DRAVEXC_TRANSPORT_UDP) in push mode; throws when it cannot.
  DravexClient(const std::string& aHost, unsigned aPort = 6665,
               int aTransport = DRAVEXC_TRANSPORT_TCP);
  ~DravexClient();
  DravexClient(const DravexClient&) = delete;
  DravexClient& operator=(const DravexClient&) = delete;

  // Waits for input and reads what has arrived, handing data to the
  // proxies. The mutex is held only while reading and for at most 10 ms of
  // waiting at a time, so accessors in other threads go on meanwhile.
  void Read();

  dravexc_client_t* GetClient() const { return mClient; }
  // The mutex that serialises every call on this connection.
  boost::mutex& GetMutex() const { return mMutex; }

 private:
  dravexc_client_t* mClient;
  mutable boost::mutex mMutex;
};

// The base of the proxy classes: the client, its connection object and the
// device record of the derived class's library proxy.
class ClientProxy {
 public:
  ClientProxy(DravexClient* aPc, unsigned aIndex);
  virtual ~ClientProxy();
  ClientProxy(const ClientProxy&) = delete;
  ClientProxy& operator=(const ClientProxy&) = delete;

  virtual void Subscribe(unsigned aIndex) = 0;
  virtual void Unsubscribe() = 0;

  // The device's interface code and index.
  unsigned GetInterface() const;
  unsigned GetIndex() const;

 protected:
  // A copy of aV (a field of the proxy's record), taken under the mutex.
  template <class T>
  T GetVar(const T& aV) const {
    boost::unique_lock<boost::mutex> lock(mPc->GetMutex());
    T copy = aV;
    return copy;
  }

  // The lock every method holds while it touches the library proxy.
  boost::unique_lock<boost::mutex> Lock() const {
    return boost::unique_lock<boost::mutex>(mPc->GetMutex());
  }

  // Creates and opens a library proxy with the interface's functions;
  // throws from aFun ("could not create", "could not subscribe"; code -1),
  // leaving no library proxy behind.
  template <class Dev>
  Dev* Open(Dev* (*aCreate)(dravexc_client_t*, uint32_t), int (*aSubscribe)(Dev*, int),
            void (*aDestroy)(Dev*), unsigned aIndex, const char* aFun) {
    boost::unique_lock<boost::mutex> lock(mPc->GetMutex());
    Dev* dev = aCreate(mClient, aIndex);
    if (!dev) throw DravexError(aFun, "could not create", -1);
    if (aSubscribe(dev, DRAVEX_OPEN_MODE) != 0) {
      aDestroy(dev);
      throw DravexError(aFun, "could not subscribe", -1);
    }
    return dev;
  }
  // Closes and destroys the library proxy, if there is one; the device
  // record goes with it.
  template <class Dev>
  void Close(Dev*& aDev, int (*aUnsubscribe)(Dev*), void (*aDestroy)(Dev*)) {
    boost::unique_lock<boost::mutex> lock(mPc->GetMutex());
    if (!aDev) return;
    aUnsubscribe(aDev);
    aDestroy(aDev);
    aDev = nullptr;
    mInfo = nullptr;
  }
  // A request's result: -2 throws "NACK", any other failure the client
  // library's error text, both with the result as code.
  static void CheckRequest(int aResult, const char* aFun);

  DravexClient* mPc;
  dravexc_client_t* mClient;
  // Set by the derived class while its library proxy exists.
  dravexc_device_t* mInfo;
};

// An audio device: sound, samples, tone sequences and the mixer.
class AudioProxy : public ClientProxy {
 public:
  AudioProxy(DravexClient* aPc, unsigned aIndex = 0);
  ~AudioProxy() override;
  void Subscribe(unsigned aIndex) override;
  void Unsubscribe() override;

  // Commands.
  void PlayWav(unsigned aDataCount, uint8_t* aData, unsigned aFormat);
  void SetWavStremRec(bool aState);
  void PlaySample(int aIndex);
  void PlaySeq(dravex_audio_seq* aTones);
  void SetMultMixerLevels(dravex_audio_mixer_channel_list* aLevels);
  void SetMixerLevel(unsigned aIndex, float aAmplitude, unsigned char aActive);

  // Requests; the answers land in the proxy.
  void RecordWav();
  void LoadSample(int aIndex, unsigned aDataCount, uint8_t* aData, unsigned aFormat);
  void GetSample(int aIndex);
  void RecordSample(int aIndex, unsigned aLength);
  void GetMixerLevels();
  void GetMixerDetails();

  // Accessors. A detail's name stays the proxy's: it is valid until the
  // next GetMixerDetails request. An index not below its count throws
  // (code -1).
  unsigned GetMixerDetailsCount() const;
  dravex_audio_mixer_channel_detail GetMixerDetails(int aIndex) const;
  unsigned GetChannelCount() const;
  dravex_audio_mixer_channel GetChannel(int aIndex) const;
  unsigned GetState() const;

 private:
  // Row i of the mixer table, read under one lock; false when the row went
  // away.
  bool GetRow(unsigned aIndex, dravex_audio_mixer_channel* aChannel,
              unsigned char* aType, std::string* aName) const;

  dravexc_audio_t* mDevice;

  friend std::ostream& operator<<(std::ostream& os, const AudioProxy& a);
};

// The mixer table: the channels, their levels and the state.
std::ostream& operator<<(std::ostream& os, const AudioProxy& a);

// A joystick's axes.
class LinuxjoystickProxy : public ClientProxy {
 public:
  LinuxjoystickProxy(DravexClient* aPc, unsigned aIndex = 0);
  ~LinuxjoystickProxy() override;
  void Subscribe(unsigned aIndex) override;
  void Unsubscribe() override;

  unsigned GetAxesCount() const;
  // Axis i's position, unscaled; -1.0 when i is not below the axis count.
  double GetAxes(unsigned aIndex) const;
  double operator[](unsigned aIndex) const { return GetAxes(aIndex); }

 private:
  dravexc_joystick_t* mDevice;
};

// "#Linuxjoystick (interface:index)", then one line per axis.
std::ostream& operator<<(std::ostream& os, const LinuxjoystickProxy& j);

}  // namespace DravexCc

#endif
