/*
 * Expands the compile-time version list into one static table, which every lookup here scans from
 * the front. The pointers handed out refer to that table, so they stay valid and nobody frees
 * them.
 */
#include "core/format_version.h"

#include <cstring>

#include "core/version_table.h"

namespace quendril {

namespace {

template <typename List>
struct VersionRows;

template <typename... Calls>
struct VersionRows<VersionList<Calls...>> {
  // The expansion keeps the list's order, so the list's first version becomes rows[0], the
  // default.
  static constexpr FormatVersion rows[] = {
      VersionList<Calls...>::row_of(VersionList<Calls...>::template index_of<Calls>())...};
};

using Rows = VersionRows<QndVersions>;

template <typename Matches>
const FormatVersion* find_version(Matches matches) {
  // The first match wins: of two rows sharing a value, only the earlier is found.
  for (const FormatVersion& version : Rows::rows) {
    if (matches(version)) return &version;
  }
  return nullptr;
}

}  // namespace

FormatVersions format_versions() { return {Rows::rows, QndVersions::count}; }

const FormatVersion* version_of_byte(std::uint8_t byte) {
  return find_version([byte](const FormatVersion& version) { return version.byte == byte; });
}

const FormatVersion* version_named(const char* name) {
  // Compares whole strings, so "2" does not find "2.0"; name must not be null.
  return find_version([name](const FormatVersion& version) { return std::strcmp(version.name, name) == 0; });
}

const FormatVersion* version_of_format(quendril_format format) {
  return find_version([format](const FormatVersion& version) { return version.format == format; });
}

const FormatVersion* version_of_kind(quendril_kind kind) {
  return find_version([kind](const FormatVersion& version) { return version.kind == kind; });
}

const FormatVersion* version_of_coder(CoderKind coder) {
  return find_version([coder](const FormatVersion& version) { return version.coder == coder; });
}

}  // namespace quendril
