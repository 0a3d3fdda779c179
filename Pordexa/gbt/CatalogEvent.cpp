/*
 * Maps catalog events to their upper-case words and back through one shared table, searched
 * linearly in both directions.
 */
#include "CatalogEvent.h"

#include <cstring>

namespace gbt {

namespace {

struct EventName {
    CatalogEvent event;
    const char* name;
};

const EventName kEventNames[] = {
    {CatalogEvent::Add, "ADD"},       {CatalogEvent::Del, "DEL"}, {CatalogEvent::Update, "UPDATE"},
    {CatalogEvent::On, "ON"},         {CatalogEvent::Off, "OFF"}, {CatalogEvent::VLost, "VLOST"},
    {CatalogEvent::Defect, "DEFECT"},
};

}  // namespace

const char* catalogEventName(CatalogEvent event) {
    for (const EventName& row : kEventNames) {
        if (row.event == event) {
            return row.name;
        }
    }
    // None has no row, so it falls through to the empty text.
    return "";
}

CatalogEvent catalogEventOf(const char* word) {
    for (const EventName& row : kEventNames) {
        // A null word matches no row, so it ends in None without calling strcmp.
        if (word != nullptr && std::strcmp(row.name, word) == 0) {
            return row.event;
        }
    }
    return CatalogEvent::None;
}

}  // namespace gbt
