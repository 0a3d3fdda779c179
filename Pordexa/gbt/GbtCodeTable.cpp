// The three GB/T 28181 code tables and their look-ups. A range of codes with one
// meaning is two rows (first and last code of the range) with the same texts, so
// a look-up answers with the row that starts the range holding the code.
#include "GbtCodes.h"

#include <iterator>

namespace {

// The tables are mutable arrays only because gbtList... hands them out through a
// non-const pointer; nothing in the kit writes to them.
GbtPartCode tradeCodes[] = {
    {0, "00", "政府机关", "社会治安路面接入"},
    {1, "01", "政府机关", "社会治安社区接入"},
    {2, "02", "政府机关", "社会治安内部接入"},
    {3, "03", "政府机关", "社会治安其他接入"},
    {4, "04", "政府机关", "交通路面接入"},
    {5, "05", "政府机关", "交通卡口接入"},
    {6, "06", "政府机关", "交通内部接入"},
    {7, "07", "政府机关", "交通其他接入"},
    {8, "08", "政府机关", "城市管理接入"},
    {9, "09", "政府机关", "卫生环保接入"},
    {10, "10", "政府机关", "商检海关接入"},
    {11, "11", "政府机关", "教育部门接入"},
    {12, "12", "预留", "预留"},
    {39, "39", "预留", "预留"},
    {40, "40", "企业/事业单位", "农林牧渔业接入"},
    {41, "41", "企业/事业单位", "采矿企业接入"},
    {42, "42", "企业/事业单位", "制造企业接入"},
    {43, "43", "企业/事业单位", "冶金企业接入"},
    {44, "44", "企业/事业单位", "电力企业接入"},
    {45, "45", "企业/事业单位", "燃气企业接入"},
    {46, "46", "企业/事业单位", "建筑企业接入"},
    {47, "47", "企业/事业单位", "物流企业接入"},
    {48, "48", "企业/事业单位", "邮政企业接入"},
    {49, "49", "企业/事业单位", "信息企业接入"},
    {50, "50", "企业/事业单位", "住宿和餐饮业接入"},
    {51, "51", "企业/事业单位", "金融企业接入"},
    {52, "52", "企业/事业单位", "房地产业接入"},
    {53, "53", "企业/事业单位", "商务服务业接入"},
    {54, "54", "企业/事业单位", "水利企业接入"},
    {55, "55", "企业/事业单位", "娱乐企业接入"},
    {56, "56", "预留", "预留"},
    {79, "79", "预留", "预留"},
    {80, "80", "居民自建", "居民自建"},
    {89, "89", "居民自建", "居民自建"},
    {90, "90", "其他主体", "其他主体"},
    {99, "99", "其他主体", "其他主体"},
};

// The category of the front-end peripheral rows carries one trailing blank.
GbtPartCode typeCodesA[] = {
    {111, "111", "前端主设备", "DVR编码"},
    {112, "112", "前端主设备", "视频服务器编码"},
    {113, "113", "前端主设备", "编码器编码"},
    {114, "114", "前端主设备", "解码器编码"},
    {115, "115", "前端主设备", "视频切换矩阵编码"},
    {116, "116", "前端主设备", "音频切换矩阵编码"},
    {117, "117", "前端主设备", "报警控制器编码"},
    {118, "118", "前端主设备", "网络视频录像机(NVR)编码"},
    {119, "119", "前端主设备", "扩展的前端主设备类型"},
    {130, "130", "前端主设备", "扩展的前端主设备类型"},
    {131, "131", "前端外围设备 ", "摄像机编码"},
    {132, "132", "前端外围设备 ", "网络摄像机(IPC)编码"},
    {133, "133", "前端外围设备 ", "显示器编码"},
    {134, "134", "前端外围设备 ", "报警输入设备编码(如红外、烟感、门禁等报警设备)"},
    {135, "135", "前端外围设备 ", "报警输出设备编码(如警灯、警铃等设备)"},
    {136, "136", "前端外围设备 ", "语音输入设备编码"},
    {137, "137", "前端外围设备 ", "语音输出设备"},
    {138, "138", "前端外围设备 ", "移动传输设备编码"},
    {139, "139", "前端外围设备 ", "其它外围设备编码"},
    {140, "140", "前端外围设备 ", "扩展的前端外围设备类型"},
    {199, "199", "前端外围设备 ", "扩展的前端外围设备类型"},
    {200, "200", "平台设备", "中心信令控制服务器编码"},
    {201, "201", "平台设备", "Web应用服务器编码"},
    {202, "202", "平台设备", "媒体分发服务器编码"},
    {203, "203", "平台设备", "代理服务器编码"},
    {204, "204", "平台设备", "安全服务器编码"},
    {205, "205", "平台设备", "报警服务器编码"},
    {206, "206", "平台设备", "数据库服务器编码"},
    {207, "207", "平台设备", "GIS服务器编码"},
    {208, "208", "平台设备", "管理服务器编码"},
    {209, "209", "平台设备", "接入网关编码"},
    {210, "210", "平台设备", "媒体存储服务器编码"},
    {211, "211", "平台设备", "信令安全路由网关编码"},
    {212, "212", "平台设备", "扩展的平台设备类型"},
    {299, "299", "平台设备", "扩展的平台设备类型"},
    {300, "300", "中心用户", "中心用户"},
    {301, "301", "中心用户", "行业角色用户"},
    {343, "343", "中心用户", "行业角色用户"},
    {344, "344", "中心用户", "扩展的中心用户类型"},
    {399, "399", "中心用户", "扩展的中心用户类型"},
    {400, "400", "终端用户", "终端用户"},
    {401, "401", "终端用户", "行业角色用户"},
    {443, "443", "终端用户", "行业角色用户"},
    {444, "444", "终端用户", "扩展的终端用户类型"},
    {499, "499", "终端用户", "扩展的终端用户类型"},
    {500, "500", "扩展类型", "扩展类型"},
    {599, "599", "扩展类型", "扩展类型"},
};

// Two-digit type rows in ascending code order, as gbtFindPartCodeInt requires. Row 62 stands alone
// for 62 to 74, since the next row starts at 75.
GbtPartCode typeCodesB[] = {
    {0, "00", "数字视音频设备类型", "数字视频编码设备(不带本地存储)"},
    {1, "01", "数字视音频设备类型", "数字视频录像设备(带本地存储)"},
    {2, "02", "数字视音频设备类型", "数字视频解码设备"},
    {3, "03", "数字视音频设备类型", "预留1(数字视音频设备)"},
    {19, "19", "数字视音频设备类型", "预留1(数字视音频设备)"},
    {20, "20", "服务器设备类型", "监控联网管理服务器"},
    {21, "21", "服务器设备类型", "视频代理服务器"},
    {22, "22", "服务器设备类型", "Web接入服务器"},
    {23, "23", "服务器设备类型", "录像管理服务器"},
    {24, "24", "服务器设备类型", "预留2(服务器设备)"},
    {39, "39", "服务器设备类型", "预留2(服务器设备)"},
    {40, "40", "其他数字设备类型", "网络数字矩阵"},
    {41, "41", "其他数字设备类型", "网络控制器"},
    {42, "42", "其他数字设备类型", "网络报警主机"},
    {43, "43", "其他数字设备类型", "预留3(其他数字设备)"},
    {59, "59", "其他数字设备类型", "预留3(其他数字设备)"},
    {60, "60", "模拟视音频设备类型", "模拟摄像机"},
    {61, "61", "模拟视音频设备类型", "视频模拟矩阵"},
    {62, "62～74", "模拟视音频设备类型", "预留4(模拟视音频设备)"},
    {75, "75", "模拟视音频设备类型", "模拟控制器"},
    {76, "76", "模拟视音频设备类型", "模拟报警主机"},
    {77, "77", "模拟视音频设备类型", "预留4(其他模拟设备)"},
    {89, "89", "模拟视音频设备类型", "预留4(其他模拟设备)"},
    {90, "90", "用户类型", "系统管理员"},
    {91, "91", "用户类型", "子系统管理员"},
    {92, "92", "用户类型", "高级用户"},
    {93, "93", "用户类型", "普通用户"},
    {94, "94", "用户类型", "浏览用户"},
    {95, "95", "用户类型", "权限组用户"},
    {96, "96", "用户类型", "预留"},
    {98, "98", "用户类型", "预留"},
};

// Hands out the array itself and its row count N; a null table gives 0 and writes nothing.
template <int N>
int listTable(GbtPartCode (&rows)[N], GbtPartCode** table) {
    if (table == nullptr) {
        return 0;
    }
    *table = rows;
    return N;
}

// The text as a table code: only a text of digits names a code, so that "ab" or
// an empty text never passes for code 0.
bool readCodeText(const char* text, int length, int* code) {
    // Null or empty text never names a code.
    if (text == nullptr || length <= 0) {
        return false;
    }
    int end = 0;
    // end stops at the first NUL or at length, whichever comes first.
    while (end < length && text[end] != '\0') {
        ++end;
    }
    // Every character up to end must be a digit: "12a" parses 2 of 3 and is rejected.
    return end > 0 && gbtParseInt(text, end, code) == end;
}

}  // namespace

// Walks the rows in order and relies on ascending codes. An exact match returns its row. Otherwise
// the first larger code returns the row before it. For example, trade code 25 meets 39 after 12
// and returns row 12; 120 in typeCodesA returns row 119.
const GbtPartCode* gbtFindPartCodeInt(const GbtPartCode* table, int count, int code) {
    if (table == nullptr || count < 1) {
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        if (table[i].code == code) {
            return &table[i];
        }
        // A code below the first row (100 in typeCodesA) has no range and gives null.
        if (table[i].code > code) {
            return i > 0 ? &table[i - 1] : nullptr;
        }
    }
    // A code above the last row, such as trade 100, also gives null, even though the last row
    // closes a range.
    return nullptr;
}

// Turns the text into a code first, so any non-digit text gives null before the table is searched.
const GbtPartCode* gbtFindPartCode(const GbtPartCode* table, int count, const char* text,
                                   int length) {
    int code = 0;
    if (!readCodeText(text, length, &code)) {
        return nullptr;
    }
    return gbtFindPartCodeInt(table, count, code);
}

// These three look-ups differ only in the table they search.
const GbtPartCode* gbtFindTradeCode(const char* text, int length) {
    return gbtFindPartCode(tradeCodes, static_cast<int>(std::size(tradeCodes)), text, length);
}

const GbtPartCode* gbtFindTypeCodeA(const char* text, int length) {
    return gbtFindPartCode(typeCodesA, static_cast<int>(std::size(typeCodesA)), text, length);
}

const GbtPartCode* gbtFindTypeCodeB(const char* text, int length) {
    return gbtFindPartCode(typeCodesB, static_cast<int>(std::size(typeCodesB)), text, length);
}

// The list functions expose the tables themselves, not copies of them.
int gbtListTradeCode(GbtPartCode** table) { return listTable(tradeCodes, table); }

int gbtListTypeCodeA(GbtPartCode** table) { return listTable(typeCodesA, table); }

int gbtListTypeCodeB(GbtPartCode** table) { return listTable(typeCodesB, table); }
