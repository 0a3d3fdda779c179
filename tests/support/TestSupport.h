#pragma once

// What the tests of every area share: a scratch folder, the real programs the
// end-to-end tests drive (sipp, Kamailio, ffmpeg, GStreamer, curl...), the ports
// those programs listen on, and what ffprobe reports. Link pordexa_test_support.
//
// A typical end-to-end test:
//
//     testsupport::ScratchFolder folder;
//     const int port = testsupport::freePort(testsupport::Transport::kUdp);
//     testsupport::ChildProcess sipp({"sipp", "-p", std::to_string(port), ...});
//     ASSERT_TRUE(testsupport::waitForPort(testsupport::Transport::kUdp, port, 10000, &sipp));
//     ... drive the code under test ...
//     ASSERT_TRUE(sipp.waitExit(30000));
//     EXPECT_EQ(0, sipp.code());
//
// When the test fails, the peer's output is printed as the ChildProcess goes.
// What a peer writes (its output, a log, a message trace) is judged through a PeerLog,
// which hands out only whole lines and messages.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// ---- Files

/// A fresh folder under $TMPDIR (or /tmp), removed with all it holds when the
/// object goes. Tests write files only inside one of these.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    /// False when the folder could not be made (path() is then empty).
    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    /// The full path of a file inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    /// Writes content to the file name inside the folder; returns its full path.
    std::string write(const std::string& name, const std::string& content) const;

    /// A whole file as text, "" when it cannot be read.
    static std::string read(const std::string& fullPath);
    static bool exists(const std::string& fullPath);

private:
    std::string path_;
};

/// A whole file as bytes, empty when it cannot be read.
Bytes readBytes(const std::string& path);
/// Writes bytes to path, replacing it; false on failure.
bool writeBytes(const std::string& path, const Bytes& bytes);

// ---- Programs

/// True when every named program is found in PATH.
bool havePrograms(const std::vector<std::string>& names);

/// A program running beside the test: args[0] is searched in PATH; standard input is
/// /dev/null, standard output and error go to a file of its own. It runs in a process
/// group of its own; whatever of that group still runs when the object goes is
/// terminated (SIGTERM, then SIGKILL after 5 s) and reaped. When the current test has
/// failed by then, the program's output is printed to standard error.
/// Not thread-safe: one thread uses one object.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// False when the program could not be started (not found, not executable).
    bool started() const { return pid_ > 0; }
    /// Its process id (a signal to it reaches the program itself); -1 when not started.
    pid_t pid() const { return pid_; }
    /// True once the program has ended (checked without waiting).
    bool exited();
    /// Waits at most timeoutMs for the program to end; true when it has.
    bool waitExit(int timeoutMs);
    /// Its exit code (128 + the signal when a signal ended it), -1 while it runs.
    int code() const { return code_; }
    /// Everything it wrote to standard output and error so far (while it runs, its
    /// last line may be half written: read it through a PeerLog to judge it).
    std::string output() const;
    /// The file its standard output and error go to.
    const std::string& outputPath() const { return outputPath_; }
    /// Whether the output is printed when the test failed (default true).
    void setShowOutputOnFailure(bool show) { showOutputOnFailure_ = show; }

private:
    void terminateGroup();

    std::string name_;
    std::string outputPath_;
    pid_t pid_ = -1;
    int code_ = -1;
    bool showOutputOnFailure_ = true;
};

/// An X server of the test's own (Xvfb) that ends with the object. The server picks
/// a free display number itself, atomically, and tells it: tests that start one at
/// the same moment, in this process or any other, never share a display (a number
/// chosen by looking which ones are free can go to two servers at once). It admits
/// only clients holding the cookie of an authority file of its own, and it does not
/// reset when its last client leaves (a reset drops the connections being made at
/// that moment). Not thread-safe: one thread uses one object.
class XDisplay {
public:
    /// screen: the size and depth of its screen 0 ("1280x1024x24"). Waits at most
    /// timeoutMs for the server to listen.
    explicit XDisplay(const std::string& screen = "1280x1024x24", int timeoutMs = 30000);

    /// False when the server could not be started (name() is then empty).
    bool valid() const { return !name_.empty(); }
    /// The display name for DISPLAY (":12").
    const std::string& name() const { return name_; }
    /// The authority file for XAUTHORITY.
    const std::string& authorityFile() const { return authorityFile_; }
    /// args, to be run as a client of this display: DISPLAY and XAUTHORITY set.
    std::vector<std::string> clientCommand(const std::vector<std::string>& args) const;

private:
    ScratchFolder folder_;
    std::string authorityFile_;
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

/// Runs a shell command and waits at most timeoutMs for it; its standard output and
/// error go to *output. Returns the exit status, -1 when it could not run or was
/// stopped at the time-out.
int run(const std::string& command, std::string* output = nullptr, int timeoutMs = 120000);

// ---- What other programs write: output, logs, message traces

/// The whole lines of text, without their '\n'. A last line without one is left out
/// while its writer may still be writing it, and taken once writerEnded.
std::vector<std::string> wholeLines(const std::string& text, bool writerEnded = false);

/// The length of the SIP message that text begins with once all of it is there: its
/// head up to the empty line and Content-Length bytes of body; 0 before that, and for
/// a message without Content-Length.
size_t sipMessageLength(const std::string& text);

/// One message of a sipp message trace (-trace_msg -message_file).
struct TracedMessage {
    /// When sipp traced it, in seconds from the start of the trace's first day (a run
    /// across midnight goes on counting).
    double seconds = 0;
    /// The entry: sipp's lines about the message ("... UDP message received [514]
    /// bytes :"), an empty line, then the message up to its last byte of body.
    std::string text;
};

/// The messages of a sipp message trace, in order, each one whole: the last is left out
/// until sipMessageLength finds it all there (one followed by another is whole in any
/// case, as sipp has moved on).
std::vector<TracedMessage> sippTracedMessages(const std::string& trace);

/// A file another program writes as it runs (its output, its log, a message trace),
/// read back in whole records only: the program may be in the middle of a line or a
/// message, and a test that judged half of one would fail, or pass, by chance. Waits
/// are woken by changes of the file and bounded by their time-out.
/// Not thread-safe: one thread uses one object.
class PeerLog {
public:
    /// writer, when given, is the program that writes path: once it has ended, all it
    /// wrote is whole, and waits end.
    explicit PeerLog(std::string path, ChildProcess* writer = nullptr);
    /// The program's output file.
    explicit PeerLog(ChildProcess& writer) : PeerLog(writer.outputPath(), &writer) {}

    std::vector<std::string> lines() const;
    std::vector<TracedMessage> sippMessages() const;

    /// Waits at most timeoutMs until at least count whole lines satisfy accept, or the
    /// writer has ended; the lines that do (fewer than count when the wait ran out).
    std::vector<std::string> waitForLines(const std::function<bool(const std::string&)>& accept,
                                          size_t count, int timeoutMs) const;
    /// The same for the whole messages of a sipp message trace.
    std::vector<TracedMessage> waitForSippMessages(
        const std::function<bool(const TracedMessage&)>& accept, size_t count, int timeoutMs) const;

private:
    bool writerEnded() const;
    template <class Record>
    std::vector<Record> waitFor(const std::function<std::vector<Record>()>& records,
                                const std::function<bool(const Record&)>& accept, size_t count,
                                int timeoutMs) const;

    std::string path_;
    ChildProcess* writer_;
};

// ---- Ports

enum class Transport { kUdp, kTcp };

/// A port of 127.0.0.1 below the kernel's ephemeral range (32768 and up), chosen at
/// random, free a moment ago and handed to no other taker: every test process of the
/// user notes the ports it took (in $TMPDIR, held until the process ends), so tests
/// running at the same time never get the same one. count > 1 asks for that many
/// consecutive free ports starting at an even one (an RTP/RTCP pair). 0 when none
/// was found.
int freePort(Transport transport, int count = 1);

/// Whether this process holds a socket whose local port is port (UDP bound, TCP in
/// any state), whatever other processes do with the port.
bool processHoldsPort(Transport transport, int port);

/// Waits at most timeoutMs until some process has bound the port (UDP) or listens
/// on it (TCP), on any local address. False when the time runs out, or when peer is
/// given and ends first.
bool waitForPort(Transport transport, int port, int timeoutMs, ChildProcess* peer = nullptr);

// ---- Threads

/// Whether thread tid of this process sleeps in a system call ('S' in
/// /proc/self/task/<tid>/stat): it waits for a lock, a socket or a condition.
bool isSleeping(pid_t tid);

// ---- Media clips and ffprobe

/// One access unit of an Annex-B clip.
struct AccessUnit {
    Bytes bytes;
    bool key = false;
};

/// Cuts an Annex-B clip into access units at its access unit delimiters (H.264 type
/// 9, HEVC type 35); a unit with an IDR (H.264) or IRAP picture (HEVC) is key. The
/// clip is read here on its own, not with the code under test.
std::vector<AccessUnit> splitAccessUnits(const Bytes& clip, bool hevc);

/// The Annex-B bytes with a zero in front of every three-byte start code (00 00 01
/// with no zero in front of it), so that every unit is behind 00 00 00 01; read byte
/// by byte, on its own.
Bytes withFourByteStartCodes(const Bytes& annexB);

/// One coded picture of a clip, in decoding order, with its 90 kHz time stamps.
struct TimedFrame {
    Bytes bytes;
    bool key = false;
    int64_t pts = 0;
    int64_t dts = 0;
};

/// Encodes `frames` pictures of the lavfi source (with any filter arguments after
/// it) with the ffmpeg video arguments `encoder` into MPEG-TS inside folder (Annex B
/// with in-band parameter sets, 90 kHz stamps), reads every packet's size, stamps
/// and key flag with ffprobe and cuts the elementary stream ffmpeg copies out of it
/// (raw format `format`, "h264" or "hevc") by those sizes. Stamps start at a
/// decoding time of 0. Empty on failure, with the programs' output in *log.
std::vector<TimedFrame> makeTimedClip(const std::string& folder, const std::string& source,
                                      int frames, const std::string& encoder,
                                      const std::string& format, std::string* log = nullptr);

/// gst-launch-1.0 with the program-stream demuxer and H.264 and HEVC decoders.
bool haveGstreamerDecoders();

/// Decodes the video of a program-stream file with GStreamer (mpegpsdemux, the
/// codec's parser and FFmpeg's decoder) into raw I420 pictures inside folder; the
/// number of pictures, or -1 when the pipeline failed or took over a minute. The
/// demuxer reads the file as a pushed stream, as a receiver of RTP does (reading it
/// as a file, it clips the stream to the times it finds by scanning). *log gets what
/// GStreamer printed.
long gstreamerPictures(const std::string& ps, const std::string& folder, bool hevc, int width,
                       int height, std::string* log = nullptr);

/// One stream of ffprobe's report: its key=value fields.
using StreamFields = std::map<std::string, std::string>;

/// Runs ffprobe on file, counting frames, and reads the stream entries asked for
/// ("codec_type,codec_name,width"...); empty when ffprobe fails. *text gets
/// ffprobe's output either way.
std::vector<StreamFields> probeStreams(const std::string& file, const std::string& entries,
                                       std::string* text = nullptr);

/// ffprobe's compact output (-of compact=p=0): one line per stream of key=value
/// fields split by '|'.
std::vector<StreamFields> parseStreams(const std::string& text);

/// The first stream of that codec_type ("video", "audio"), or null.
const StreamFields* findStream(const std::vector<StreamFields>& streams, const std::string& type);

}  // namespace testsupport
