#pragma once

#include <cstdint>
#include <string>

#include "GbtRecords.h"
#include "SdpSession.h"

/// What an INVITE of GB/T 28181 asks for, gathered from its Subject header and
/// its session description: the stream operation (s= Play, Playback, Download or
/// Talk), the time range (t=) and recording (u=) of a playback or download, its
/// download speed and file size, the SSRC (y=) and the media description (f=).
///
/// Everything here comes from the platform and is untrusted: the u= text in
/// particular is a name given by the peer, never a path to open as it stands.
/// A plain value (copies are deep); one thread at a time (the SIP thread).
class SessionInfo {
public:
    /// The stream operations (the StreamOperation table).
    enum Operation { kOther = 0, kPlay = 1, kPlayback = 2, kDownload = 3, kTalk = 4 };

    /// The largest download speed taken from an offer.
    static constexpr int kMaxDownloadSpeed = 64;

    std::string deviceId;  ///< the sender ID of the Subject header
    GBT_Subject subject{};
    SdpSession sdp;
    int operation = kPlay;
    int64_t startTime = 0;  ///< seconds, from t=
    int64_t endTime = 0;
    int uriParameter = 0;  ///< the number after the ":" of u=
    std::string uriId;     ///< the word before the ":" of u=
    int downloadSpeed = 1;
    int64_t fileSize = 0;

    virtual ~SessionInfo() = default;

    /// Reads "sender:sseq,receiver:rseq" into subject; deviceId := the sender ID.
    void setSubject(const std::string& subject);
    /// Copies the record; deviceId is not changed.
    void setSubject(const GBT_Subject& subject);

    /// Parses the session description (the first length bytes of sdp) and reads
    /// what GB/T 28181 adds to it. Always true.
    bool parse(const char* sdp, int length);
    bool parse(const std::string& sdp);

    int getOperation() const { return operation; }
    /// Playback or download.
    bool isRecord() const { return operation == kPlayback || operation == kDownload; }
    bool isTalk() const { return operation == kTalk; }

    SdpSession* getSdp() { return &sdp; }
    /// The s= text as received.
    std::string getSessionName() const { return sdp.name; }
    /// The username of o=.
    std::string getUsername() const { return sdp.origin.username; }

    int64_t getStartTime() const { return startTime; }
    int64_t getEndTime() const { return endTime; }
    int getDownloadSpeed() const { return downloadSpeed; }
    int64_t getFileSize() const { return fileSize; }
    const std::string* getUriId() const { return &uriId; }
    int getUriParameter() const { return uriParameter; }

    GBT_Subject* getSubject() { return &subject; }
    const char* getSenderId() const { return subject.senderId; }
    const char* getReceiverId() const { return subject.receiverId; }

    /// The y= value as a decimal number; false without a y= line or when it is no
    /// number in the range of 32 bits.
    bool getSsrc(unsigned& ssrc) const;
    /// The y= text; false without a y= line.
    bool getSsrcText(std::string& text) const;
    /// The f= line read into feature; false without one or when it misses slots.
    bool getFeature(GBT_Feature* feature) const;

private:
    void analyse();
    void readRecordRange();
    void readDownload();
    /// The value of a session attribute, or of the first media that has it (the
    /// platforms write the download attributes after the m= line).
    bool findAttribute(const std::string& name, std::string& value) const;
};
