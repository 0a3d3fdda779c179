// The built-in MANSCDP name tables and the lookups over any table.

#include <cstring>
#include <iterator>
#include <string_view>

#include "GbtNames.h"

namespace {

// Lookups scan every row and take the first match; the row with an empty name makes gbtTypeGetName
// return "" for 0 and lets an empty name parse to 0.
const GBT_TypeName kStreamOperation[] = {
    {0, ""}, {1, "Play"}, {2, "Playback"}, {3, "Download"}, {4, "Talk"}};
const GBT_TypeName kCommandType[] = {
    {0, ""}, {1, "Control"}, {2, "Query"}, {3, "Notify"}, {4, "Response"}};
// These tables have no empty row, so an empty name finds nothing and the default is returned.
const GBT_TypeName kStatus[] = {{1, "ON"}, {0, "OFF"}};
const GBT_TypeName kOnline[] = {{1, "ONLINE"}, {0, "OFFLINE"}};
const GBT_TypeName kOnOff[] = {{1, "ON"}, {0, "OFF"}};
const GBT_TypeName kDutyStatus[] = {{1, "ONDUTY"}, {0, "OFFDUTY"}};
const GBT_TypeName kResult[] = {{1, "OK"}, {0, "ERROR"}};
const GBT_TypeName kRecordCmd[] = {{0, "StopRecord"}, {1, "Record"}};
const GBT_TypeName kGuardCmd[] = {{0, "SetGuard"}, {1, "ResetGuard"}};
const GBT_TypeName kRecordType[] = {{255, "all"}, {2, "alarm"}, {4, "manual"}, {1, "time"}};

// Deduces the row count from the array type, so the counts used below follow the arrays when rows
// are added.
template <size_t N>
int rowCount(const GBT_TypeName (&)[N]) {
    return static_cast<int>(N);
}

/// The first of count rows whose name is exactly `name`; null when there is none.
const GBT_TypeName* findName(const GBT_TypeName* table, int count, std::string_view name) {
    if (table == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        // Rows with a null name are skipped; the match is exact and case-sensitive, so "on" does
        // not find "ON".
        if (table[i].name != nullptr && name == table[i].name) {
            return &table[i];
        }
    }
    return nullptr;
}

/// The first `length` characters of name, or nothing for a null name or a
/// negative length.
bool nameView(const char* name, int length, std::string_view& out) {
    if (name == nullptr || length < 0) {
        return false;
    }
    // The view spans length characters as given and does not stop at a NUL, so length must not
    // exceed the text.
    out = std::string_view(name, static_cast<size_t>(length));
    return true;
}

int typeOfWholeName(const GBT_TypeName* table, int count, const char* name, int defaultType) {
    if (name == nullptr) {
        return defaultType;
    }
    // Measures the whole name with strlen and reuses the length-bounded lookup.
    return gbtTypeGetTypeEx(table, count, name, static_cast<int>(std::strlen(name)), defaultType);
}

}  // namespace

extern "C" {

const char* gbtTypeGetName(const GBT_TypeName* table, int count, int type) {
    if (table == nullptr) {
        return "";
    }
    for (int i = 0; i < count; ++i) {
        if (table[i].type == type) {
            // A null name in the row becomes "", so every path returns a string, never null.
            return table[i].name != nullptr ? table[i].name : "";
        }
    }
    return "";
}

int gbtTypeGetTypeEx(const GBT_TypeName* table, int count, const char* name, int length,
                     int defaultType) {
    std::string_view text;
    // A null name or negative length gives the default; a length of 0 is looked up as an empty
    // name.
    if (!nameView(name, length, text)) {
        return defaultType;
    }
    const GBT_TypeName* row = findName(table, count, text);
    return row != nullptr ? row->type : defaultType;
}

int gbtTypeGetType(const GBT_TypeName* table, int count, const char* name, int defaultType) {
    return typeOfWholeName(table, count, name, defaultType);
}

int gbtTypeParseNameEx(const GBT_TypeName* table, int count, const char* name, int length,
                       int* type) {
    std::string_view text;
    // On failure 0 is returned and *type is left as it was; 1 means a row matched.
    if (type == nullptr || !nameView(name, length, text)) {
        return 0;
    }
    const GBT_TypeName* row = findName(table, count, text);
    if (row == nullptr) {
        return 0;
    }
    *type = row->type;
    return 1;
}

int gbtTypeParseName(const GBT_TypeName* table, int count, const char* name, int* type) {
    if (name == nullptr) {
        return 0;
    }
    return gbtTypeParseNameEx(table, count, name, static_cast<int>(std::strlen(name)), type);
}

const GBT_TypeName* gbtTypeListCommandType(int* count) {
    if (count != nullptr) {
        *count = rowCount(kCommandType);
    }
    // The table is returned even when count is null.
    return kCommandType;
}

const GBT_TypeName* gbtTypeListStreamOperation(int* count) {
    if (count != nullptr) {
        *count = rowCount(kStreamOperation);
    }
    return kStreamOperation;
}

// Defines, per table, a name getter by number and a type getter by whole name, both sized by
// rowCount; for example gbtTypeGetOnline("ONLINE", -1) gives 1 and "online" gives -1.
#define GBT_NAME_TABLE_FUNCTIONS(Table, rows)                                                      \
    const char* gbtNameGet##Table(int type) { return gbtTypeGetName(rows, rowCount(rows), type); } \
    int gbtTypeGet##Table(const char* name, int defaultType) {                                     \
        return typeOfWholeName(rows, rowCount(rows), name, defaultType);                           \
    }

GBT_NAME_TABLE_FUNCTIONS(CommandType, kCommandType)
GBT_NAME_TABLE_FUNCTIONS(DutyStatus, kDutyStatus)
GBT_NAME_TABLE_FUNCTIONS(GuardCmd, kGuardCmd)
GBT_NAME_TABLE_FUNCTIONS(OnOff, kOnOff)
GBT_NAME_TABLE_FUNCTIONS(Online, kOnline)
GBT_NAME_TABLE_FUNCTIONS(RecordCmd, kRecordCmd)
GBT_NAME_TABLE_FUNCTIONS(RecordType, kRecordType)
GBT_NAME_TABLE_FUNCTIONS(Result, kResult)
GBT_NAME_TABLE_FUNCTIONS(Status, kStatus)

#undef GBT_NAME_TABLE_FUNCTIONS

}  // extern "C"
