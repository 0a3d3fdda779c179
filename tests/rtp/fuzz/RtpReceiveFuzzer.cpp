// libFuzzer entry for everything that reads RTP from the network: the input is a
// run of records, each a kind byte, a 2-byte length and that many bytes. Kind 0 is
// an RTP datagram (read by the header reader and filed in a source table), 1 an
// RTCP datagram (read by the RTCP reader and the source table), 2 a piece of a TCP
// stream (cut into frames, each read as an RTP packet), 3 moves the clock on by the
// record's first byte in seconds and takes every packet, times sources out and
// writes report blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "RtcpPacket.h"
#include "RtpHeader.h"
#include "RtpReceivedPacket.h"
#include "RtpSourceTable.h"
#include "StreamFrameReader.h"

namespace {

// Checks what the reader hands out stays inside the bytes it was given.
struct CheckingVisitor : rtp::RtcpVisitor {
    void onSenderReport(uint32_t, const rtp::RtcpSenderInfo&) override {}
    void onReceiverReport(uint32_t) override {}
    void onReportBlock(uint32_t, const rtp::RtcpReportBlock&) override {}
    void onCname(uint32_t, const std::string& cname) override { check(cname); }
    void onBye(uint32_t, const std::string& reason) override { check(reason); }
    static void check(const std::string& text) {
        if (text.size() > 255) {
            __builtin_trap();
        }
    }
};

struct CountingListener : rtp::RtpSourceTable::Listener {
    void sourceAdded(const rtp::RtpSourceInfo&) override { ++events; }
    void sourceRemoved(const rtp::RtpSourceInfo&) override { ++events; }
    void sourceTimedOut(const rtp::RtpSourceInfo&) override { ++events; }
    void sourceSaidBye(const rtp::RtpSourceInfo&) override { ++events; }
    int events = 0;
};

// Reads every byte, so that the sanitizer sees a read beyond them.
void touch(const uint8_t* bytes, size_t length) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
}

void checkPacket(const uint8_t* bytes, size_t length) {
    rtp::RtpHeader header;
    if (!header.parse(bytes, length)) {
        return;
    }
    const uint8_t* end = bytes + length;
    if (header.payload < bytes || header.payload + header.payloadLength > end ||
        (header.extensionLength > 0 &&
         (header.extensionData < bytes || header.extensionData + header.extensionLength > end))) {
        __builtin_trap();
    }
    touch(header.payload, header.payloadLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CountingListener listener;
    rtp::RtpSourceTable table(&listener);
    table.setOwnSsrc(1);
    // One reader for every input (its buffer is large), emptied before each.
    static rtp::StreamFrameReader frames;
    frames.reset();
    uint64_t now = 1000;
    size_t pos = 0;
    while (size - pos >= 3) {
        const uint8_t kind = data[pos] % 4;
        size_t length = static_cast<size_t>(data[pos + 1] << 8 | data[pos + 2]);
        pos += 3;
        if (length > size - pos) {
            length = size - pos;
        }
        const uint8_t* bytes = data + pos;
        pos += length;
        if (kind == 0) {
            checkPacket(bytes, length);
            auto packet = std::make_unique<rtp::RtpReceivedPacket>(bytes, length);
            packet->setSender(0x7F000001, 40000);
            packet->setReceiveTime(now);
            table.receiveRtp(std::move(packet));
        } else if (kind == 1) {
            CheckingVisitor visitor;
            rtp::RtcpReader::read(bytes, length, visitor);
            table.receiveRtcp(bytes, length, 0x7F000001, 40001, now);
        } else if (kind == 2) {
            while (length > 0) {
                const size_t n = length < frames.spaceLeft() ? length : frames.spaceLeft();
                std::memcpy(frames.space(), bytes, n);
                frames.commit(n);
                bytes += n;
                length -= n;
                const uint8_t* frame = nullptr;
                size_t frameLength = 0;
                rtp::StreamFrameReader::Result result;
                while ((result = frames.next(frame, frameLength)) ==
                       rtp::StreamFrameReader::kFrame) {
                    checkPacket(frame, frameLength);
                }
                if (result == rtp::StreamFrameReader::kBadFrame) {
                    frames.reset();
                }
            }
        } else {
            now += 1000u * (length > 0 ? bytes[0] : 1);
            for (bool more = table.gotoFirstWithData(); more; more = table.gotoNextWithData()) {
                while (auto packet = table.takeNext()) {
                    touch(packet->getPayload(), packet->getPayloadLength());
                }
            }
            table.sweep(now, 25000, 1000);
            table.makeReportBlocks(now);
        }
    }
    return 0;
}
