// The playback and download road of a platform's INVITE through the device agent: the
// application's source opened once and given back once, the record it is asked for,
// the refusals, MANSRTSP in INFO steering the source, and the MediaStatus sent in the
// dialog at each end of the recording, also when BYE comes at the same moment.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceAgentTestSupport.h"
#include "MStreamSource.h"
#include "MediaRecords.h"

namespace agent_test {
namespace {

using sipua_test::header;
using sipua_test::param;

constexpr int64_t kStart = 1700000000;
constexpr int64_t kEnd = 1700000600;

/// What the application's sources and handler were asked, in order, one line each.
class Journal {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_changed.notify_all();
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    /// Waits up to kWaitMs until line is noted count times; whether it was.
    bool waitFor(const std::string& line, int count = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            return std::count(m_lines.begin(), m_lines.end(), line) >= count;
        });
    }
    int count(const std::string& line) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count(m_lines.begin(), m_lines.end(), line));
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

/// An application's stream source: notes every control in the journal and tells its
/// sink (the kit's stream channel) whatever a test asks, on the caller's thread.
class FakeSource : public MStreamSource {
public:
    explicit FakeSource(Journal& journal) : journal(journal) {}

    int open(const char*, const char*) override { return 0; }
    void close() override { journal.add("close"); }
    bool isOpen() override { return true; }
    const char* getUrl() override { return ""; }
    bool getFormat(MFormat* out) override {
        *out = MFormat{};
        out->codec = MCODEC_H264;
        out->clockRate = 1000000;
        return true;
    }
    int play() override {
        journal.add("play");
        return 0;
    }
    int pause() override {
        journal.add("pause");
        return 0;
    }
    int stop() override {
        journal.add("stop");
        if (onStop) {
            onStop(*this);
        }
        return 0;
    }
    int getState() override { return 0; }
    void setSink(MStreamSink* given) override {
        std::lock_guard<std::recursive_mutex> lock(sinkLock);
        sink = given;
        if (sink != nullptr) {
            MFormat format{};
            getFormat(&format);
            sink->onMediaFormat(&format);
        }
    }
    bool isLive() override { return false; }
    int getDuration() override { return 600000; }
    int64_t getCurrentTime() override { return 0; }
    bool isSeekable() override { return true; }
    int seek(int64_t pts) override { return seekRange(pts, -1); }
    int setScale(double scale) override {
        journal.add("scale " + std::to_string(scale));
        return 0;
    }
    double getScale() override { return 1.0; }
    int seekRange(int64_t pts, int64_t end) override {
        journal.add("seek " + std::to_string(pts) + " " + std::to_string(end));
        return 0;
    }

    /// Tells the sink an event, as the source's thread would, under the sink lock.
    void fire(int event) {
        std::lock_guard<std::recursive_mutex> lock(sinkLock);
        if (sink != nullptr) {
            sink->onMediaEvent(event);
        }
    }

    /// Runs inside stop (on the thread that stops the source).
    std::function<void(FakeSource&)> onStop;

private:
    Journal& journal;
    std::recursive_mutex sinkLock;
    MStreamSink* sink = nullptr;
};

/// The application's playback handler: answers openRecord as a test sets and notes
/// every call ("open", "closeRecord" with or without a source).
class FakePlaybackHandler : public gbt::GbtDevicePlaybackHandler {
public:
    int result = 0;
    bool giveSource = true;
    std::function<void(FakeSource&)> onStop;

    int openRecord(const GBT_RecordUrl* record, double speed, MStreamSource** out) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(*record);
            m_speeds.push_back(speed);
        }
        journal.add("open");
        if (giveSource) {
            auto* source = new FakeSource(journal);
            source->onStop = onStop;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_latest = source;
            *out = source;
        }
        return result;
    }

    void closeRecord(MStreamSource* source) override {
        journal.add(source != nullptr ? "closeRecord" : "closeRecord null");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (source == m_latest) {
                m_latest = nullptr;
            }
        }
        delete source;
    }

    /// The source handed out last, while the kit holds it (null once given back).
    FakeSource* latest() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_latest;
    }
    std::vector<GBT_RecordUrl> records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    std::vector<double> speeds() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_speeds;
    }

    Journal journal;

private:
    std::mutex m_mutex;
    std::vector<GBT_RecordUrl> m_records;
    std::vector<double> m_speeds;
    FakeSource* m_latest = nullptr;
};

/// A playback or download offer as platforms write it.
std::string recordOffer(const std::string& session, const std::string& extra = "") {
    return "v=0\r\no=" + std::string(kServerId) + " 0 0 IN IP4 127.0.0.1\r\ns=" + session +
           "\r\nu=" + kChannel1 + ":0\r\nc=IN IP4 127.0.0.1\r\nt=" + std::to_string(kStart) + " " +
           std::to_string(kEnd) +
           "\r\nm=video 30000 RTP/AVP 96 98\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\n"
           "a=rtpmap:98 H264/90000\r\n" +
           extra + "y=1100000001\r\n";
}

class PlaybackInviteTest : public DeviceAgentFixture {
protected:
    void SetUp() override {
        DeviceAgentFixture::SetUp();
        // Playback asks nothing of the channel's state: an offline one plays its records.
        camera = addChannel(0, kChannel1);
        ASSERT_NE(nullptr, camera);
        camera->setOnline(false);
        agent.setPlaybackHandler(&playback);
    }

    /// The platform's INVITE of the channel with sdp and a Subject whose sender is
    /// sender; the final answer.
    std::string invite(const std::string& callId, const std::string& sdp,
                       const std::string& sender = kChannel1) {
        PlatformRequest request;
        request.method = "INVITE";
        request.callId = callId;
        request.user = kChannel1;
        request.extra = "Contact: <" + platformUri() + ">\r\nSubject: " + sender + ":1100000001," +
                        kServerId + ":0\r\nContent-Type: APPLICATION/SDP\r\n";
        request.content = sdp;
        return exchange(request);
    }

    /// An INFO with a MANSRTSP body; returns once the agent has handled it.
    void info(const std::string& answer, const std::string& mansrtsp) {
        PlatformRequest request = inDialog("INFO", answer, ++cseq);
        request.extra = "Content-Type: Application/MANSRTSP\r\n";
        request.content = mansrtsp;
        EXPECT_EQ("SIP/2.0 200 OK", sipua_test::firstLine(exchange(request)));
        drain();
    }

    std::string bye(const std::string& answer) { return exchange(inDialog("BYE", answer, ++cseq)); }

    /// A Playback (or Download) INVITE answered 200 and acknowledged, the source playing.
    std::string playing(const std::string& callId, const std::string& session = "Playback") {
        const int plays = playback.journal.count("play");
        std::string answer = invite(callId, recordOffer(session));
        EXPECT_EQ("SIP/2.0 200 OK", sipua_test::firstLine(answer));
        ack(answer);
        EXPECT_TRUE(playback.journal.waitFor("play", plays + 1));
        return answer;
    }

    /// The MESSAGEs the agent sent (each answered 200) before it answered an OPTIONS
    /// sent now: their Call-IDs and bodies read back.
    std::vector<std::pair<std::string, Answer>> messages() {
        std::vector<std::string> lines;
        PlatformRequest options;
        options.method = "OPTIONS";
        options.callId = "sync" + std::to_string(++counter);
        platform.send(platformRequestText(options, platform.port(), agentPort, ++counter),
                      agentPort);
        std::vector<std::pair<std::string, Answer>> found;
        for (int i = 0; i < 100; ++i) {
            std::string message = platform.receive(kWaitMs);
            if (message.empty()) {
                ADD_FAILURE() << "the agent did not answer the OPTIONS";
                break;
            }
            const std::string callId = header(message, "Call-ID");
            if (message.compare(0, 8, "SIP/2.0 ") == 0) {
                if (callId == options.callId) {
                    break;
                }
                continue;
            }
            platform.send(sipua_test::answer(message, 200, "OK", "plat"), agentPort);
            if (header(message, "CSeq").find("MESSAGE") != std::string::npos) {
                found.emplace_back(callId, readAnswer(sipua_test::body(message)));
            }
        }
        return found;
    }

    gbt::GbtMediaDevice* camera = nullptr;
    FakePlaybackHandler playback;
    int cseq = 1;
};

// The record asked for comes from the offer; the source is the kit's from the answer
// on, plays on ACK, and goes back to the application once, after BYE stopped it,
// however often the dialog's end is reported.
TEST_F(PlaybackInviteTest, ASourceIsOpenedOncePlaysOnAckAndIsGivenBackOnceAfterBye) {
    const std::string answer = invite("rec1", recordOffer("Playback"));
    ASSERT_EQ("SIP/2.0 200 OK", sipua_test::firstLine(answer));
    const std::string sdp = sipua_test::body(answer);
    EXPECT_NE(std::string::npos, sdp.find("s=Playback\r\n")) << sdp;
    EXPECT_NE(std::string::npos,
              sdp.find("t=" + std::to_string(kStart) + " " + std::to_string(kEnd) + "\r\n"))
        << sdp;
    EXPECT_NE(std::string::npos, sdp.find("y=1100000001\r\n")) << sdp;

    const auto records = playback.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_STREQ(kChannel1, records[0].deviceId);
    EXPECT_EQ(kStart, records[0].startTime);
    EXPECT_EQ(kEnd, records[0].endTime);
    EXPECT_EQ(std::string(kChannel1) + ":0", records[0].url);
    EXPECT_EQ(std::vector<double>{1.0}, playback.speeds());
    EXPECT_EQ(std::vector<std::string>{"open"}, playback.journal.lines()) << "plays before ACK";

    ack(answer);
    ASSERT_TRUE(playback.journal.waitFor("play"));
    EXPECT_EQ("SIP/2.0 200 OK", sipua_test::firstLine(bye(answer)));
    ASSERT_TRUE(playback.journal.waitFor("closeRecord"));
    drain();  // the release that follows the BYE is handled too
    // Stopped and closed (the stream channel closes it again as it goes) before it
    // goes back, once.
    const auto lines = playback.journal.lines();
    ASSERT_GE(lines.size(), 5u);
    const std::vector<std::string> expected = {"open", "play", "stop", "close"};
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin(), lines.begin() + 4));
    EXPECT_EQ("closeRecord", lines.back());
    EXPECT_EQ(1, playback.journal.count("closeRecord"));
    EXPECT_EQ(nullptr, playback.latest());
}

TEST_F(PlaybackInviteTest, TheRecordNamesTheSubjectsSenderOrElseTheChannelAndCarriesTheSpeed) {
    const struct {
        const char* name;
        std::string sdp;
        std::string sender;
        double speed;
    } cases[] = {
        {"playback", recordOffer("Playback", "a=downloadspeed:4\r\n"), "34020000001310000001", 1.0},
        {"download at 4", recordOffer("Download", "a=downloadspeed:4\r\n"), kChannel1, 4.0},
        {"download without a speed", recordOffer("Download"), kChannel1, 1.0},
        {"no sender in the Subject", recordOffer("Download"), "", 1.0},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = invite("speed" + std::to_string(++call), c.sdp, c.sender);
        ASSERT_EQ("SIP/2.0 200 OK", sipua_test::firstLine(answer));
        const auto records = playback.records();
        EXPECT_STREQ(c.sender.empty() ? kChannel1 : c.sender.c_str(), records.back().deviceId);
        EXPECT_DOUBLE_EQ(c.speed, playback.speeds().back());
        // A download plays at its speed whether or not the application's source took it.
        EXPECT_EQ(c.speed != 1.0 ? 1 : 0, playback.journal.count("scale 4.000000"));
        playback.journal.clear();
        ack(answer);
        bye(answer);
        EXPECT_TRUE(playback.journal.waitFor("closeRecord"));
    }
}

// A refused INVITE keeps nothing: a source the handler gave is handed back once, and a
// handler that refused is not asked to give anything back.
TEST_F(PlaybackInviteTest, RecordInvitesThatCannotBeServedAreRefused) {
    const struct {
        const char* name;
        bool handler;
        int result;
        bool giveSource;
        const char* status;
        std::vector<std::string> journal;
    } cases[] = {
        {"no playback handler", false, 0, true, "SIP/2.0 406", {}},
        {"the handler refuses", true, 2, false, "SIP/2.0 404", {"open"}},
        {"the handler gives no source",
         true,
         0,
         false,
         "SIP/2.0 404",
         {"open", "closeRecord null"}},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playback.journal.clear();
        playback.result = c.result;
        playback.giveSource = c.giveSource;
        agent.setPlaybackHandler(c.handler ? &playback : nullptr);
        const std::string answer =
            invite("refused" + std::to_string(++call), recordOffer("Playback"));
        EXPECT_EQ(0u, sipua_test::firstLine(answer).rfind(c.status, 0)) << answer;
        drain();
        EXPECT_EQ(c.journal, playback.journal.lines());
    }
}

// What each MANSRTSP request does to the source of a session that plays (a PAUSE first
// where the case needs a source that does not play). Platforms write RTSP/1.0 or
// MANSRTSP/1.0, CR LF or bare LF.
TEST_F(PlaybackInviteTest, InfoWithMansrtspSteersTheSource) {
    const struct {
        const char* name;
        bool pausedFirst;
        std::string body;
        std::vector<std::string> journal;  ///< what the source hears
        const char* warning;               ///< a log line, or null
    } cases[] = {
        {"resume at twice the speed",
         true,
         "PLAY RTSP/1.0\r\nCSeq: 5\r\nRange: npt=now-\r\nScale: 2.000000\r\n\r\n",
         {"scale 2.000000", "play"},
         nullptr},
        {"seek",
         false,
         "PLAY MANSRTSP/1.0\r\nCSeq: 6\r\nRange: npt=30-\r\n\r\n",
         {"seek 30000 -1"},
         nullptr},
        {"seek to a range, paused",
         true,
         "PLAY MANSRTSP/1.0\nCSeq: 7\nRange: npt=12.5-20\n\n",
         {"seek 12500 20000", "play"},
         nullptr},
        {"speed 0 and a range without npt change nothing",
         false,
         "PLAY RTSP/1.0\r\nCSeq: 8\r\nRange: 30-\r\nScale: 0\r\n\r\n",
         {},
         nullptr},
        {"pause", false, "PAUSE RTSP/1.0\r\nCSeq: 9\r\nPauseTime: now\r\n\r\n", {"pause"}, nullptr},
        {"teardown", false, "TEARDOWN RTSP/1.0\r\nCSeq: 10\r\n\r\n", {"stop"}, nullptr},
        {"unknown method",
         false,
         "GET_PARAMETER RTSP/1.0\r\nCSeq: 11\r\n\r\n",
         {},
         "Unknown mansrtsp message.\n"},
        {"no line end", false, "PLAY RTSP/1.0", {}, "NOT mansrtsp message.\n"},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playback.journal.clear();
        const std::string answer = playing("info" + std::to_string(++call));
        if (c.pausedFirst) {
            info(answer, "PAUSE RTSP/1.0\r\nCSeq: 2\r\nPauseTime: now\r\n\r\n");
        }
        playback.journal.clear();
        const int warnings = c.warning != nullptr ? log.count(c.warning) : 0;
        info(answer, c.body);
        EXPECT_EQ(c.journal, playback.journal.lines());
        if (c.warning != nullptr) {
            EXPECT_EQ(warnings + 1, log.count(c.warning));
        }
        bye(answer);
        EXPECT_TRUE(playback.journal.waitFor("closeRecord"));
    }
}

// The platform ends a download only when the MediaStatus comes in the INVITE's dialog.
// Every end the source reports sends one; the session stays until BYE.
TEST_F(PlaybackInviteTest, EachEndOfTheRecordingSendsMediaStatus121InTheDialog) {
    const std::string answer = playing("status");
    FakeSource* source = playback.latest();
    ASSERT_NE(nullptr, source);
    source->fire(MEVENT_PLAYING);  // not an end: nothing is sent
    source->fire(MEVENT_END);
    source->fire(MEVENT_END);
    const auto sent = messages();
    ASSERT_EQ(2u, sent.size());
    for (const auto& message : sent) {
        EXPECT_EQ("status", message.first);
        EXPECT_EQ(GBT_CMD_NOTIFY, message.second.head.type);
        EXPECT_STREQ("MediaStatus", message.second.head.cmdType);
        EXPECT_STREQ(kChannel1, message.second.head.deviceId);
        EXPECT_NE(std::string::npos, message.second.body.find("<NotifyType>121</NotifyType>"))
            << message.second.body;
    }
    EXPECT_NE(sent[0].second.head.sn, sent[1].second.head.sn);
    EXPECT_EQ(0, playback.journal.count("closeRecord"));
    info(answer, "PAUSE RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    EXPECT_EQ(1, playback.journal.count("pause"));
    bye(answer);
    EXPECT_TRUE(playback.journal.waitFor("closeRecord"));
}

// Sessions the application ends, or that end with the agent, give their sources back
// too, once each. The source goes back on whichever thread lets the session go last:
// the SIP thread may still hold the second session for a moment after starting it.
TEST_F(PlaybackInviteTest, SessionsEndedByTheApplicationOrTheAgentsCloseGiveTheirSourcesBack) {
    playing("first");
    playing("second");
    agent.endRecordSessions(kChannel1);
    EXPECT_TRUE(playback.journal.waitFor("closeRecord", 2));
    EXPECT_EQ(2, playback.journal.count("closeRecord"));
    EXPECT_TRUE(messages().empty()) << "no MediaStatus for sessions the application ends";
    playing("third");
    agent.close();
    EXPECT_EQ(3, playback.journal.count("closeRecord"));
}

TEST_F(PlaybackInviteTest, ALostRegistrationEndsPlaybackAndDownloadWithByesAndGivesSourcesBack) {
    playing("playback");
    playing("download", "Download");
    const std::vector<std::string> sent = loseRegistration();
    ASSERT_EQ(2u, sent.size());
    for (const std::string& line : sent) {
        EXPECT_EQ(0u, line.find("BYE ")) << line;
    }
    EXPECT_TRUE(playback.journal.waitFor("closeRecord", 2));
    EXPECT_EQ(2, playback.journal.count("stop"));
    EXPECT_EQ(nullptr, playback.latest());
}

// The source's thread tells the end while BYE closes the session on the SIP thread and
// waits for that thread: the MediaStatus must not wait for anything the closing holds.
TEST_F(PlaybackInviteTest, AnEndMeetingByeNeitherDeadlocksNorLosesTheSource) {
    // Shared by the source's stop and its thread, either of which may outlive the test
    // when it fails.
    struct Race {
        std::promise<void> told;
        std::thread sourceThread;
        bool finished = false;
        ~Race() {
            if (sourceThread.joinable()) {
                sourceThread.detach();
            }
        }
    };
    const auto race = std::make_shared<Race>();
    playback.onStop = [race](FakeSource& source) {
        // As a real source's thread would: in the middle of telling its end when the
        // stop comes, and the stop waits for it.
        if (race->sourceThread.joinable()) {
            return;
        }
        std::future<void> toldDone = race->told.get_future();
        race->sourceThread = std::thread([&source, race] {
            source.fire(MEVENT_END);
            race->told.set_value();
        });
        race->finished =
            toldDone.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
    };
    const std::string answer = playing("race");
    EXPECT_EQ("SIP/2.0 200 OK", sipua_test::firstLine(bye(answer)));
    ASSERT_TRUE(playback.journal.waitFor("closeRecord"));
    EXPECT_TRUE(race->finished) << "the end and BYE wait for each other";
    if (race->finished) {
        race->sourceThread.join();
    }
    EXPECT_EQ(1, playback.journal.count("closeRecord"));
}

}  // namespace
}  // namespace agent_test
