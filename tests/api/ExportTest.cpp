// What the shared library exports: the gbt... functions under the linkage each
// family needs, gbt:: classes, and nothing else (no helper of the kit's layers,
// no instance of a standard template).

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// The names of the dynamic symbols the library defines, as nm lists them.
std::vector<std::string> definedDynamicSymbols() {
    // PORDEXA_NM and PORDEXA_LIBRARY_FILE come from the build. -D with --defined-only lists the
    // dynamic symbols the library defines and leaves out the ones it only imports. The path is
    // quoted so that spaces in it survive the shell.
    std::string command =
        std::string(PORDEXA_NM) + " -D --defined-only '" + PORDEXA_LIBRARY_FILE + "'";
    // pclose runs as the deleter on every return. When popen fails, an empty list comes back,
    // which the first test turns into a failure.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> names;
    if (!pipe) {
        return names;
    }
    char line[4096];
    while (std::fgets(line, sizeof(line), pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address;
        std::string type;
        std::string name;
        // Each nm line is read as address, type and name. A line that does not yield all three
        // fields is skipped.
        if (fields >> address >> type >> name) {
            names.push_back(name);
        }
    }
    return names;
}

// __cxa_demangle allocates its result with malloc, and std::free releases it. A nonzero status
// gives an empty string, which ruleBroken reports as a name that cannot be demangled.
std::string demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 ? std::string(text.get()) : std::string();
}

// A prefix longer than the text makes compare return nonzero, so the result is false.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

/// The code-table functions keep C++ linkage (names decorated with their
/// argument types); every other gbt... function is exported under its plain name.
bool isCodeTableFunction(const std::string& name) {
    // Prefixes and whole names are checked separately. "gbtTypeParse" is a whole name, so
    // "gbtTypeParseName", a name-table function, is not caught and stays plain.
    static const char* const prefixes[] = {"gbtFind", "gbtList", "gbtParse", "gbtTypeIs"};
    static const std::set<std::string> names = {"gbtGetCategory", "gbtIsUnicode",
                                                "gbtIsValidLength", "gbtTypeParse"};
    for (const char* prefix : prefixes) {
        if (startsWith(name, prefix)) {
            return true;
        }
    }
    return names.count(name) != 0;
}

/// Why an exported symbol breaks the rules; empty when it keeps them.
std::string ruleBroken(const std::string& symbol) {
    // Undecorated symbols must start with gbt and must not be code-table functions.
    // "gbtFindTradeCode" breaks the rule, while "gbtTypeParseName" matches no prefix or name and
    // passes.
    if (!startsWith(symbol, "_Z")) {
        if (!startsWith(symbol, "gbt")) {
            return "not a gbt name";
        }
        return isCodeTableFunction(symbol) ? "code-table function without C++ linkage" : "";
    }
    std::string name = demangle(symbol);
    if (name.empty()) {
        return "cannot be demangled";
    }
    // Members, vtables and type information of the exported gbt:: classes.
    for (const char* prefix : {"typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ",
                               "non-virtual thunk to ", "virtual thunk to "}) {
        // Only the first matching prefix is stripped, so "typeinfo for gbt::Pordexa" becomes
        // "gbt::Pordexa" and passes the namespace check. "typeinfo name for " does not start with
        // "typeinfo for ", so the order of the list does not matter.
        if (startsWith(name, prefix)) {
            name.erase(0, std::string(prefix).size());
            break;
        }
    }
    // Anything in the gbt namespace passes, including members, vtables and thunks of its classes.
    if (startsWith(name, "gbt::")) {
        return "";
    }
    // The function name is the text before '('. "gbtTypeParse(char const*, int)" gives
    // "gbtTypeParse", which is allowed. "comn::ClockTime::now()" gives "comn::ClockTime::now",
    // which is reported as leaked. A demangled template instance that starts with its return type,
    // such as "void std::vector...", also falls through to leaked.
    std::string function = name.substr(0, name.find('('));
    if (isCodeTableFunction(function)) {
        return "";
    }
    // A decorated gbt function outside the code tables, such as "gbtFeatureParse(char const*,
    // int)", is reported with its full demangled text.
    return startsWith(function, "gbt") ? "gbt function with C++ linkage: " + name
                                       : "leaked: " + name;
}

// Every defined dynamic symbol is checked, and each one that breaks a rule is reported with its
// reason, so a single run lists all offenders.
TEST(Exports, OnlyGbtFunctionsAndGbtClassesLeaveTheLibraryEachWithItsLinkage) {
    std::vector<std::string> symbols = definedDynamicSymbols();
    ASSERT_FALSE(symbols.empty()) << "nm listed nothing for " << PORDEXA_LIBRARY_FILE;
    for (const std::string& symbol : symbols) {
        std::string broken = ruleBroken(symbol);
        EXPECT_TRUE(broken.empty()) << symbol << ": " << broken;
    }
}

// This checks the rule itself against fixed symbols without running nm, so it passes or fails
// regardless of what the library exports.
TEST(Exports, TheRuleTellsLinkagesAndLeaksApart) {
    const struct {
        const char* symbol;
        bool kept;
    } cases[] = {
        {"gbtFeatureParse", true},
        {"gbtTypeParseName", true},          // name tables: C linkage
        {"_Z16gbtFeatureParsePKci", false},  // ... so never decorated
        {"_Z12gbtTypeParsePKci", true},      // code tables: C++ linkage
        {"_Z9gbtTypeIsPKciS0_", true},
        {"gbtFindTradeCode", false},  // ... so never plain
        {"gbtIsUnicode", false},
        {"_ZN3gbt7Pordexa10getVersionEv", true},
        {"_ZTIN3gbt7PordexaE", true},
        {"_ZN4comn9ClockTime3nowEv", false},
        {"_ZNSt6vectorIiSaIiEE17_M_realloc_insertIJRKiEEEvN9__gnu_cxx17__normal_"
         "iteratorIPiS1_EEDpOT_",
         false},
        {"osip_message_init", false},
    };
    // "kept" means ruleBroken returns an empty reason.
    for (const auto& c : cases) {
        EXPECT_EQ(ruleBroken(c.symbol).empty(), c.kept) << c.symbol;
    }
}

// The lookup is by exact name, so a function exported only in its decorated form counts as
// missing.
TEST(Exports, EveryNameTableFeatureAndOptionFunctionIsExportedUnderItsPlainName) {
    const char* const expected[] = {"gbtNameGetCommandType",
                                    "gbtNameGetDutyStatus",
                                    "gbtNameGetGuardCmd",
                                    "gbtNameGetOnOff",
                                    "gbtNameGetOnline",
                                    "gbtNameGetRecordCmd",
                                    "gbtNameGetRecordType",
                                    "gbtNameGetResult",
                                    "gbtNameGetStatus",
                                    "gbtTypeGetCommandType",
                                    "gbtTypeGetDutyStatus",
                                    "gbtTypeGetGuardCmd",
                                    "gbtTypeGetOnOff",
                                    "gbtTypeGetOnline",
                                    "gbtTypeGetRecordCmd",
                                    "gbtTypeGetRecordType",
                                    "gbtTypeGetResult",
                                    "gbtTypeGetStatus",
                                    "gbtTypeGetName",
                                    "gbtTypeGetType",
                                    "gbtTypeGetTypeEx",
                                    "gbtTypeParseName",
                                    "gbtTypeParseNameEx",
                                    "gbtTypeListCommandType",
                                    "gbtTypeListStreamOperation",
                                    "gbtCmdInit",
                                    "gbtCmdIsCmdType",
                                    "gbtCmdMakeResponse",
                                    "gbtCmdMakeErrorResult",
                                    "gbtAlarmMethodGet",
                                    "gbtAlarmMethodAdd",
                                    "gbtAlarmMethodMake",
                                    "gbtAlarmMethodParse",
                                    "gbtAlarmTypeMake",
                                    "gbtFeatureInit",
                                    "gbtFeatureGetResolution",
                                    "gbtFeatureToResolution",
                                    "gbtFeatureGetSampleRate",
                                    "gbtFeatureToSampleRate",
                                    "gbtFeatureGetAudioBitrate",
                                    "gbtFeatureToAudioBitrate",
                                    "gbtFeatureGuessAudioBitrate",
                                    "gbtFeatureToString",
                                    "gbtFeatureAudioToString",
                                    "gbtFeatureParse",
                                    "gbtParamOptParse",
                                    "gbtParamOptToString",
                                    "gbtParamOptToString1"};
    // If nm fails, the set is empty and every expected name is reported.
    std::vector<std::string> list = definedDynamicSymbols();
    std::set<std::string> symbols(list.begin(), list.end());
    for (const char* name : expected) {
        EXPECT_EQ(symbols.count(name), 1u) << name;
    }
}

}  // namespace
