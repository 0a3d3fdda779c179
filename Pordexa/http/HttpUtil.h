#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// Helpers for handlers: form variables of a query or a urlencoded body (absent or
/// empty counts as absent; values of 1024 bytes or more too), and method and
/// prefix tests. Numbers are read independently of the process locale. No state;
/// any thread.
namespace HttpUtil {

bool getInt(std::string_view text, const char* name, int* value);
int getInt(std::string_view text, const char* name, int defaultValue);
bool getInt64(std::string_view text, const char* name, int64_t* value);
int64_t getInt64(std::string_view text, const char* name, int64_t defaultValue);
bool getDouble(std::string_view text, const char* name, double* value);
double getDouble(std::string_view text, const char* name, double defaultValue);
bool getString(std::string_view text, const char* name, std::string* value);
std::string getString(std::string_view text, const char* name, const std::string& defaultValue);
/// False when the value begins with "false" (any case) or is not all digits;
/// otherwise whether its number is above 0.
bool getBool(std::string_view text, const char* name, bool* value);
bool getBool(std::string_view text, const char* name, bool defaultValue);

/// The method equals "GET", "OPTIONS", "POST", ASCII case ignored.
bool isGet(std::string_view method);
bool isOptions(std::string_view method);
bool isPost(std::string_view method);

/// text begins with prefix (a C string, or size bytes at prefix).
bool startsWith(std::string_view text, const char* prefix);
bool startsWith(std::string_view text, const char* prefix, size_t size);

}  // namespace HttpUtil
