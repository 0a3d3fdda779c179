#pragma once

namespace gbt {

/// What changed about a catalog entry: the Event element each item of a catalog
/// notification carries, so that a platform adds, removes or marks the channel.
/// The answer to a Catalog query carries none.
enum class CatalogEvent { None, Add, Del, Update, On, Off, VLost, Defect };

/// "ADD", "DEL", "UPDATE", "ON", "OFF", "VLOST", "DEFECT"; "" for None. Any thread.
const char* catalogEventName(CatalogEvent event);

/// The event of one of those words (exact, upper case); None for any other text
/// or null. Any thread.
CatalogEvent catalogEventOf(const char* word);

}  // namespace gbt
