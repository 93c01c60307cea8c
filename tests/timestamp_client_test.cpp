// The timestamp client against real servers on the loopback interface: both protocols over http
// and https, through a real proxy, several servers, a throttling server, and answers that must
// not be taken.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "authenticode/HttpCall.h"
#include "authenticode/TimestampClient.h"
#include "authenticode/TimestampEmbed.h"
#include "common/OpenSslPtr.h"
#include "authenticode/Pkcs7Parts.h"
#include "authenticode/SignedContainer.h"
#include "authenticode/TimestampCheck.h"
#include "authenticode/VerifySignature.h"
#include "support/BusyTimestampServer.h"
#include "support/Osslsigncode.h"
#include "support/PeFixtures.h"
#include "support/Process.h"
#include "support/ScopedEnvironment.h"
#include "support/TestPki.h"
#include "support/Tinyproxy.h"
#include "support/TimestampServer.h"
#include "support/TlsFront.h"

namespace {
using namespace std::chrono_literals;
using TBytes = std::vector<std::uint8_t>;

constexpr std::int64_t SignedAt = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr std::int64_t StampedAt = 1700000100;

// Settings for tests: short waits, the client otherwise as shipped.
TTimestampSettings Quick(TTimestampProtocol Protocol) {
  TTimestampSettings Settings;
  Settings.Protocol = Protocol;
  Settings.RetryWait = 50ms;
  return Settings;
}

// A signature value as a signer makes one: the bytes are what matters to a server.
TBytes SignatureValue(std::uint8_t Seed) {
  TBytes Value(256);
  for (std::size_t I = 0; I < Value.size(); ++I) Value[I] = static_cast<std::uint8_t>(Seed * 31 + I * 7);
  return Value;
}

// One stamp with a batch of its own.
TTimestampOutcome StampOnce(const TTimestampSettings& Settings, const std::vector<std::string>& Servers,
                            const TBytes& Value) {
  TPaceFile File;
  TTimestampServerOrder Order(Servers, File);
  THostPace Pace(File);
  return TTimestampClient(Settings, Order, Pace).Stamp(Value);
}

std::string Problems(const TTimestampOutcome& Outcome) {
  std::string Text;
  for (const TTimestampFailure& Failure : Outcome.Failures) Text += Failure.Server + ": " + Failure.Problem + "\n";
  return Text;
}

// Counts the requests that came through a proxy (which names itself in a Via field).
struct TViaCounter {
  std::atomic<int> Proxied = 0;
  LoopbackHttpServer::Handler Gate() {
    return [this](const THttpRequest& Request) -> std::optional<THttpResponse> {
      if (Request.Headers.count("via") != 0) ++Proxied;
      return std::nullopt;
    };
  }
};

// An eventfd that interrupts the client's waits once written to.
class TInterruption {
 public:
  TInterruption() : Fd(::eventfd(0, EFD_CLOEXEC)) {}
  ~TInterruption() { ::close(Fd); }
  TInterruption(const TInterruption&) = delete;
  TInterruption& operator=(const TInterruption&) = delete;
  int Descriptor() const { return Fd; }
  void Raise() const { (void)!::write(Fd, &One, sizeof One); }

 private:
  static constexpr std::uint64_t One = 1;
  int Fd;
};

void WaitForRequests(const TimestampServer& Server, int Count) {
  while (Server.RequestCount() < Count) std::this_thread::sleep_for(10ms);
}

// A PE file signed by osslsigncode at SignedAt, beside the same file unsigned.
class SignedFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(Folder->isValid());
    WriteBytes(Path("unsigned.exe"), BuildPe({TPeKind::Exe32, 16 * 1024}));
    ASSERT_TRUE(OsslSign(Path("unsigned.exe"), Path("signed.exe"), {"-time", std::to_string(SignedAt)}));
    TrustAll = Path("trust.pem");
    std::ofstream Trust(TrustAll);
    for (const std::string& Root : {TestPki().CaCertPath, TestPki().TsaCaCertPath})
      Trust << std::ifstream(Root).rdbuf();
  }
  static void TearDownTestSuite() { Folder.reset(); }

  static std::string Path(const std::string& Name) { return Folder->filePath(QString::fromStdString(Name)).toStdString(); }

  // The DER of a file's signature, without the padding of its certificate table entry.
  static TBytes SignatureDer(const std::string& File) {
    const int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
    const std::optional<TSignedContainer> Container = LocateSignature(Fd, ReadBytes(File).size());
    ::close(Fd);
    if (!Container) return {};
    const unsigned char* End = Container->SignedData.data();
    PKCS7_free(d2i_PKCS7(nullptr, &End, static_cast<long>(Container->SignedData.size())));
    return TBytes(Container->SignedData.data(), End);
  }

  static PKCS7_SIGNER_INFO* FirstSigner(PKCS7* Signature) {
    return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(Signature), 0);
  }

  static TBytes Der(PKCS7* Signature) {
    unsigned char* Encoded = nullptr;
    const int Length = i2d_PKCS7(Signature, &Encoded);
    TBytes Bytes(Encoded, Encoded + std::max(Length, 0));
    OPENSSL_free(Encoded);
    return Bytes;
  }

  // The unsigned file signed with Signature, by osslsigncode's attach-signature.
  static bool Attach(PKCS7* Signature, const std::string& Out) {
    WriteBytes(Path("attached.p7"), Der(Signature));
    std::remove(Out.c_str());
    return RunProcess("osslsigncode", {"attach-signature", "-sigin", Path("attached.p7"), "-CAfile", TrustAll,
                                       "-TSA-CAfile", TrustAll, "-in", Path("unsigned.exe"), "-out", Out})
               .ExitCode == 0;
  }

  static inline std::unique_ptr<QTemporaryDir> Folder;
  static inline std::string TrustAll;
};
}  // namespace

using TimestampClient = SignedFile;

TEST_F(TimestampClient, StampsOverHttpAndHttpsInBothProtocolsWhatTheVerifiersAccept) {
  TimestampServer Server;
  const TlsFront Https(Server.Port());
  const TPkcs7 Signed = ParsePkcs7(SignatureDer(Path("signed.exe")));
  ASSERT_TRUE(Signed);
  int Checked = 0;
  for (const TTimestampProtocol Protocol : {TTimestampProtocol::Rfc3161, TTimestampProtocol::Authenticode}) {
    for (const std::string& Url : {Server.Url(), Https.Url("/")}) {
      SCOPED_TRACE(Url + (Protocol == TTimestampProtocol::Rfc3161 ? " RFC 3161" : " Authenticode"));
      TTimestampSettings Settings = Quick(Protocol);
      Settings.CaFile = TlsPki().RootCertPath;
      const TPkcs7 Signature = ParsePkcs7(SignatureDer(Path("signed.exe")));
      PKCS7_SIGNER_INFO* Signer = FirstSigner(Signature.get());
      const TTimestampOutcome Outcome = StampOnce(Settings, {Url}, TBytes(SignatureValueOf(Signer).begin(),
                                                                          SignatureValueOf(Signer).end()));
      ASSERT_TRUE(Outcome.Token) << Problems(Outcome);
      EXPECT_EQ(Outcome.Token->Server, Url);
      EXPECT_TRUE(Outcome.Failures.empty()) << Problems(Outcome);
      ASSERT_TRUE(AddTimestamp(Signature.get(), Signer, *Outcome.Token));

      // The project's verifier takes the stamp, and so does osslsigncode in the rewritten file.
      const TX509Store Store(X509_STORE_new());
      ASSERT_EQ(X509_STORE_load_file(Store.get(), TestPki().TsaCaCertPath.c_str()), 1);
      const TTimestampCheck Check = CheckTimestamp(Signature.get(), Signer, Store.get());
      EXPECT_TRUE(Check.Present && Check.Time) << "not accepted";
      const std::string Stamped = Path("stamped-" + std::to_string(++Checked) + ".exe");
      ASSERT_TRUE(Attach(Signature.get(), Stamped));
      const TOsslVerdict Verdict = OsslVerify(Stamped);
      EXPECT_TRUE(Verdict.TimestampOk) << Verdict.Output;
      EXPECT_EQ(VerifySignature(Stamped, TrustAll).State, vsValid);
    }
  }
  EXPECT_EQ(Server.RequestCount(), 4);
}

TEST_F(TimestampClient, EmbedsTimestampsByteForByteAsOsslsigncode) {
  const TTsaIdentity FixedTime{TestPki().TsaCertPath, TestPki().TsaKeyPath, StampedAt};
  TimestampServer Server(TTimestampBehaviour::Answer, FixedTime);
  const std::vector<std::string> AtSigningTime{"-time", std::to_string(SignedAt)};
  auto With = [&](std::vector<std::string> Extra) {
    Extra.insert(Extra.end(), AtSigningTime.begin(), AtSigningTime.end());
    return Extra;
  };
  ASSERT_TRUE(OsslSign(Path("unsigned.exe"), Path("osslsigncode-t.exe"), With({"-t", Server.Url()})));
  ASSERT_TRUE(OsslSign(Path("unsigned.exe"), Path("osslsigncode-ts.exe"), With({"-ts", Server.Url()})));

  // Authenticode answers from a server with a fixed time are the same each time, so the
  // client's own stamp must give osslsigncode's bytes.
  {
    const TPkcs7 Signature = ParsePkcs7(SignatureDer(Path("signed.exe")));
    PKCS7_SIGNER_INFO* Signer = FirstSigner(Signature.get());
    const TTimestampOutcome Outcome =
        StampOnce(Quick(TTimestampProtocol::Authenticode), {Server.Url()},
                  TBytes(SignatureValueOf(Signer).begin(), SignatureValueOf(Signer).end()));
    ASSERT_TRUE(Outcome.Token) << Problems(Outcome);
    EXPECT_EQ(Outcome.Token->Time, StampedAt);
    ASSERT_TRUE(AddTimestamp(Signature.get(), Signer, *Outcome.Token));
    EXPECT_EQ(Der(Signature.get()), SignatureDer(Path("osslsigncode-t.exe")));
  }
  // RFC 3161 tokens carry a random nonce: the token osslsigncode received, put in by
  // AddTimestamp, must give its bytes.
  {
    const TPkcs7 Theirs = ParsePkcs7(SignatureDer(Path("osslsigncode-ts.exe")));
    ASSERT_TRUE(Theirs);
    const std::vector<ASN1_TYPE*> Tokens = UnsignedAttributeValues(FirstSigner(Theirs.get()), Rfc3161TimestampOid);
    ASSERT_EQ(Tokens.size(), 1u);
    TTimestampToken Token;
    Token.Protocol = TTimestampProtocol::Rfc3161;
    Token.AttributeValue.assign(Tokens[0]->value.sequence->data,
                                Tokens[0]->value.sequence->data + Tokens[0]->value.sequence->length);
    const TPkcs7 Signature = ParsePkcs7(SignatureDer(Path("signed.exe")));
    ASSERT_TRUE(AddTimestamp(Signature.get(), FirstSigner(Signature.get()), Token));
    EXPECT_EQ(Der(Signature.get()), SignatureDer(Path("osslsigncode-ts.exe")));
    // A second timestamp replaces the first rather than joining it.
    ASSERT_TRUE(AddTimestamp(Signature.get(), FirstSigner(Signature.get()), Token));
    EXPECT_EQ(Der(Signature.get()), SignatureDer(Path("osslsigncode-ts.exe")));
  }
}

TEST(TimestampClientHttps, AServerOutsideTheTrustedCertificatesGetsNoRequest) {
  TimestampServer Server;
  const TlsFront Https(Server.Port());
  const TTimestampOutcome Outcome = StampOnce(Quick(TTimestampProtocol::Rfc3161), {Https.Url("/")}, SignatureValue(1));
  EXPECT_FALSE(Outcome.Token);
  ASSERT_EQ(Outcome.Failures.size(), 3u) << Problems(Outcome);  // a network failure, tried again
  EXPECT_NE(Outcome.Failures[0].Problem.find("certificate"), std::string::npos) << Problems(Outcome);
  EXPECT_EQ(Server.RequestCount(), 0);
}

TEST(TimestampClientProxy, RequestsGoThroughTheProxyTheEnvironmentNames) {
  const Tinyproxy Proxy;
  TViaCounter Via;
  TimestampServer Server(TTimestampBehaviour::Answer, Via.Gate());
  const TlsFront Https(Server.Port());
  TTimestampSettings Settings = Quick(TTimestampProtocol::Rfc3161);
  Settings.CaFile = TlsPki().RootCertPath;
  {
    const TScopedEnvironment HttpProxy("http_proxy", Proxy.Url());
    const TTimestampOutcome Outcome = StampOnce(Settings, {Server.Url()}, SignatureValue(2));
    EXPECT_TRUE(Outcome.Token) << Problems(Outcome);
    EXPECT_EQ(Via.Proxied, 1);
    EXPECT_NE(Proxy.Log().find("POST " + Server.Url() + " HTTP/1.1"), std::string::npos) << Proxy.Log();
  }
  {
    const TScopedEnvironment HttpsProxy("https_proxy", Proxy.Url());
    const TTimestampOutcome Outcome = StampOnce(Settings, {Https.Url("/")}, SignatureValue(3));
    EXPECT_TRUE(Outcome.Token) << Problems(Outcome);
    const std::string Authority = Https.Url("").substr(std::string("https://").size());
    EXPECT_NE(Proxy.Log().find("CONNECT " + Authority + " HTTP/1.1"), std::string::npos) << Proxy.Log();
  }
  {
    // no_proxy names the server: the request goes straight to it.
    const TScopedEnvironment HttpProxy("http_proxy", Proxy.Url());
    const TScopedEnvironment NoProxy("no_proxy", "127.0.0.1");
    const std::string LogBefore = Proxy.Log();
    const TTimestampOutcome Outcome = StampOnce(Settings, {Server.Url()}, SignatureValue(4));
    EXPECT_TRUE(Outcome.Token) << Problems(Outcome);
    EXPECT_EQ(Via.Proxied, 1);
    EXPECT_EQ(Proxy.Log(), LogBefore);
  }
  EXPECT_EQ(Server.RequestCount(), 3);
}

TEST(TimestampClientServers, ADeadServerIsTriedOnceForTheWholeBatch) {
  TimestampServer Alive;
  auto Dead = std::make_unique<TimestampServer>();
  const std::string DeadUrl = Dead->Url();
  Dead.reset();  // nothing listens on its port any more
  TPaceFile File;
  TTimestampServerOrder Order({DeadUrl, Alive.Url()}, File);
  THostPace Pace(File);
  const TTimestampClient Client(Quick(TTimestampProtocol::Rfc3161), Order, Pace);
  int DeadTries = 0;
  for (std::uint8_t File = 0; File < 5; ++File) {
    const TTimestampOutcome Outcome = Client.Stamp(SignatureValue(File));
    ASSERT_TRUE(Outcome.Token) << Problems(Outcome);
    EXPECT_EQ(Outcome.Token->Server, Alive.Url());
    DeadTries += static_cast<int>(Outcome.Failures.size());
    for (const TTimestampFailure& Failure : Outcome.Failures) EXPECT_EQ(Failure.Server, DeadUrl);
  }
  EXPECT_EQ(DeadTries, 1);
  EXPECT_EQ(Alive.RequestCount(), 5);
  EXPECT_EQ(Order.Current(), (std::vector<std::string>{Alive.Url(), DeadUrl}));
}

// Stamps Files signatures with InFlight of them asked at once; how many were stamped.
int StampAtOnce(const TTimestampClient& Client, int Files, int InFlight) {
  std::atomic<int> Next = 0, Stamped = 0;
  std::vector<std::thread> Workers;
  for (int Worker = 0; Worker < InFlight; ++Worker)
    Workers.emplace_back([&] {
      for (int File; (File = Next++) < Files;)
        if (Client.Stamp(SignatureValue(static_cast<std::uint8_t>(File))).Token) ++Stamped;
    });
  for (std::thread& Worker : Workers) Worker.join();
  return Stamped;
}

TEST(TimestampClientPace, AServerThatCountsRequestsOverTimeSeesTheBatchAtItsPace) {
  // Allows one request per 300 ms and asks for a second's pause otherwise.
  std::mutex Lock;
  std::optional<std::chrono::steady_clock::time_point> LastAllowed;
  std::atomic<int> Refused = 0;
  TimestampServer Server(TTimestampBehaviour::Answer, [&](const THttpRequest&) -> std::optional<THttpResponse> {
    const std::lock_guard Guard(Lock);
    const auto Now = std::chrono::steady_clock::now();
    if (LastAllowed && Now - *LastAllowed < 300ms) {
      ++Refused;
      return THttpResponse{429, "text/plain", "slow down", {{"Retry-After", "1"}}};
    }
    LastAllowed = Now;
    return std::nullopt;
  });
  constexpr int Files = 24, InFlight = 8;
  TPaceFile File;
  TTimestampServerOrder Order({Server.Url()}, File);
  THostPace Pace(File);
  EXPECT_EQ(StampAtOnce(TTimestampClient(Quick(TTimestampProtocol::Authenticode), Order, Pace), Files, InFlight), Files);
  // Only the first burst, sent before the server had said anything, may have been refused.
  EXPECT_LE(Refused, InFlight);
  EXPECT_EQ(Server.RequestCount(), Files + Refused);
}

TEST(TimestampClientPace, AServerThatCountsRequestsAtOnceIsAskedAtItsLimitWithoutAPause) {
  // Takes 300 ms per request and refuses any beyond four at once, asking for a second's pause.
  constexpr int Files = 24, InFlight = 8;
  BusyTimestampServer Server(4, 300ms);
  TPaceFile File;
  TTimestampServerOrder Order({Server.Url()}, File);
  THostPace Pace(File);
  EXPECT_EQ(StampAtOnce(TTimestampClient(Quick(TTimestampProtocol::Authenticode), Order, Pace), Files, InFlight), Files);
  // Only the first requests, sent before the limit was learnt, were refused (how many of them
  // depends on when each refusal arrives), and the refusals left the host no pause between
  // requests.
  EXPECT_LE(Server.Refused(), InFlight);
  EXPECT_EQ(Pace.TakeTurn("127.0.0.1", TSteadyClock::now(), TSteadyClock::now() + 200ms, -1).Wait,
            THostPace::TWait::Taken);
}

TEST(TimestampClientAnswers, AnAnswerForAnotherSignatureOrRequestIsNoTimestamp) {
  for (const TTimestampProtocol Protocol : {TTimestampProtocol::Rfc3161, TTimestampProtocol::Authenticode}) {
    SCOPED_TRACE(Protocol == TTimestampProtocol::Rfc3161 ? "RFC 3161" : "Authenticode");
    TimestampServer WrongImprint(TTimestampBehaviour::WrongImprint);
    const TTimestampOutcome Wrong = StampOnce(Quick(Protocol), {WrongImprint.Url()}, SignatureValue(5));
    EXPECT_FALSE(Wrong.Token);
    ASSERT_EQ(Wrong.Failures.size(), 1u) << Problems(Wrong);
    EXPECT_EQ(Wrong.Failures[0].Problem, "the timestamp is for another signature than the one sent");
    EXPECT_EQ(WrongImprint.RequestCount(), 1);

    // A server that answers with an old timestamp: for another signature, and for the same
    // signature (a replayed RFC 3161 answer carries the old request's nonce).
    TimestampServer Replay(TTimestampBehaviour::Replay);
    ASSERT_TRUE(StampOnce(Quick(Protocol), {Replay.Url()}, SignatureValue(6)).Token);
    const TTimestampOutcome Other = StampOnce(Quick(Protocol), {Replay.Url()}, SignatureValue(7));
    EXPECT_FALSE(Other.Token) << "another signature's timestamp was taken";
    if (Protocol == TTimestampProtocol::Rfc3161) {
      const TTimestampOutcome Again = StampOnce(Quick(Protocol), {Replay.Url()}, SignatureValue(6));
      EXPECT_FALSE(Again.Token) << "a replayed answer was taken";
      ASSERT_EQ(Again.Failures.size(), 1u);
      EXPECT_EQ(Again.Failures[0].Problem, "the timestamp answers another request (its nonce differs)");
    }
  }
  LoopbackHttpServer Garbage([](const THttpRequest&) -> std::optional<THttpResponse> {
    return THttpResponse{200, "application/timestamp-reply", "not a timestamp"};
  });
  const TTimestampOutcome Outcome = StampOnce(Quick(TTimestampProtocol::Rfc3161), {Garbage.Url("/")}, SignatureValue(8));
  EXPECT_FALSE(Outcome.Token);
  EXPECT_EQ(Garbage.RequestCount(), 1);
}

TEST(TimestampClientRetries, FailuresAreTriedAgainRefusalsAndDeadlinesAreNot) {
  TimestampServer Refusing(TTimestampBehaviour::Refuse), Rejecting(TTimestampBehaviour::Reject);
  EXPECT_FALSE(StampOnce(Quick(TTimestampProtocol::Rfc3161), {Refusing.Url()}, SignatureValue(9)).Token);
  EXPECT_EQ(Refusing.RequestCount(), 3);  // HTTP 500: three tries
  const TTimestampOutcome Rejected =
      StampOnce(Quick(TTimestampProtocol::Rfc3161), {Rejecting.Url()}, SignatureValue(9));
  EXPECT_FALSE(Rejected.Token);
  EXPECT_EQ(Rejecting.RequestCount(), 1);  // HTTP 400 will not change
  ASSERT_EQ(Rejected.Failures.size(), 1u);
  EXPECT_EQ(Rejected.Failures[0].Problem, "HTTP 400");

  // A server that never answers ends each try at its time-out.
  TimestampServer Silent(TTimestampBehaviour::Silent);
  TTimestampSettings Settings = Quick(TTimestampProtocol::Rfc3161);
  Settings.TryTimeout = 200ms;
  Settings.Tries = 2;
  const TTimestampOutcome Unanswered = StampOnce(Settings, {Silent.Url()}, SignatureValue(9));
  EXPECT_FALSE(Unanswered.Token);
  ASSERT_EQ(Unanswered.Failures.size(), 2u);
  EXPECT_EQ(Unanswered.Failures[1].Problem, "the server did not answer in time");

  // A wait the server asks for beyond the file's budget is not waited for.
  TimestampServer Throttling(TTimestampBehaviour::Answer, [](const THttpRequest&) -> std::optional<THttpResponse> {
    return THttpResponse{503, "text/plain", "later", {{"Retry-After", "3600"}}};
  });
  const TTimestampOutcome TooLate = StampOnce(Quick(TTimestampProtocol::Rfc3161), {Throttling.Url()}, SignatureValue(9));
  EXPECT_FALSE(TooLate.Token);
  ASSERT_EQ(TooLate.Failures.size(), 2u) << Problems(TooLate);
  EXPECT_EQ(TooLate.Failures[0].Problem, "HTTP 503, asked to wait 3600 s");
  EXPECT_EQ(TooLate.Failures[1].Problem, "its next turn comes after the time left for this file");
  EXPECT_EQ(Throttling.RequestCount(), 1);
}

TEST(TimestampClientInterruption, EndsAPaceWaitAndARequestAtOnce) {
  // Without the interruption the first would be stamped after its 30 s wait, the second would
  // run into its time-out a minute later.
  std::atomic<bool> Asked = false;
  TimestampServer Throttling(TTimestampBehaviour::Answer, [&](const THttpRequest&) -> std::optional<THttpResponse> {
    if (Asked.exchange(true)) return std::nullopt;
    return THttpResponse{429, "text/plain", "later", {{"Retry-After", "30"}}};
  });
  TimestampServer Silent(TTimestampBehaviour::Silent);
  for (const TimestampServer* Server : {&Throttling, &Silent}) {
    const TInterruption Interruption;
    TTimestampSettings Settings = Quick(TTimestampProtocol::Rfc3161);
    Settings.Interruption = Interruption.Descriptor();
    Settings.TryTimeout = 60s;
    Settings.Budget = 120s;
    std::thread Interrupter([&] {
      WaitForRequests(*Server, 1);
      Interruption.Raise();
    });
    const TTimestampOutcome Outcome = StampOnce(Settings, {Server->Url()}, SignatureValue(10));
    Interrupter.join();
    EXPECT_TRUE(Outcome.Interrupted);
    EXPECT_FALSE(Outcome.Token);
    EXPECT_EQ(Server->RequestCount(), 1);
  }
}

TEST(UrlHost, PlainHostsAreReadAndAnythingReadDifferentlyElsewhereIsNoHost) {
  EXPECT_EQ(UrlHost("http://Timestamp.Example.COM/tsa?x=1"), "timestamp.example.com");
  EXPECT_EQ(UrlHost("HTTPS://127.0.0.1:8443"), "127.0.0.1");
  EXPECT_EQ(UrlHost("http://[::1]:80/"), "[::1]");
  EXPECT_EQ(UrlHost("https://host_1.example#frag"), "host_1.example");
  // A host the pace, the loopback rule or a key service's own host could be misled by.
  for (const char* Ambiguous :
       {"http://127.0.0.1@evil.example/", "http://user:pass@host/", "http://host%2eexample/", "http://host\\@evil/",
        "http://host:80x/", "http://host:123456/", "http://[::1/", "http://[::1]x/", "http://[]/", "http:///path",
        "ftp://host/", "host/path", "http:/host/", "http://ex ample/", "http://bücher.example/"})
    EXPECT_EQ(UrlHost(Ambiguous), "") << Ambiguous;
}
