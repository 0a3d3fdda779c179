// SelvaraDemoRecord <media file> <record file>: makes the gateway's demonstration
// record, the PS file every playback plays, from a media file with H.264 video
// and G.711 audio (scripts/make-demo-record.sh feeds it ffmpeg's test pattern).
#include <cstdio>

#include "CLog.h"
#include "DemoRecord.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <media file> <record file>\n", argc > 0 ? argv[0] : "");
        return 2;
    }
    CLog::addWriter(0, 3, 1);  // the console, warnings and worse
    return DemoRecord::make(argv[1], argv[2]) == 0 ? 0 : 1;
}
