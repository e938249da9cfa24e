#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry_file.h"

namespace qvex {

class Settings;
class StatisticsDatabase;

// One site of the host list, keyed by its URL text (exact, case-sensitive).
struct HostEntry {
    std::string url;
    std::string user;
    std::string password;      // the saved password; empty when none is saved
    uint32_t perHostWord = 0;  // 0: no per-host options
    uint32_t lastConnect = 0;  // packed UTC date-time of the host's last counted connection

    bool operator==(const HostEntry&) const = default;
};

// Storage under "Hosts" (and the per-host word under "PerHost"):
//
//   value name  the URL in secret form (EncodeHostName): each byte XORed with a fixed key
//               stream, as two upper-case hexadecimal digits. Unique under the registry's
//               case-blind name comparison, and any byte string round-trips.
//   value data  (REG_SZ) EncodeAuthData(user, password): the user name in secret form, ":",
//               the password in secret form. The key stream is the same in every
//               installation, so the exchange text carries this form as it is.
//
// Older data holds a comma: the plain user name, ",", the password in secret form. It is read
// (split at the last comma, which the secret form never holds) and written back in the
// current form.
[[nodiscard]] std::string EncodeHostEntryData(std::string_view user, std::string_view password);
// User and password; nullopt when the data is neither form.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> DecodeHostEntryData(
    std::string_view data);

// A URL may carry a password ("ftp://user:secret@host"). Where a URL is written as plain text
// (the MRU file, the exchange text, "LastHost", the log), such a password must not show.
// These look at the text before the first "/" after an optional "scheme://": a password is
// what lies between the first ":" and the last "@" there. They work on any text, URL or not.
[[nodiscard]] bool UrlMayCarryPassword(std::string_view text);
// "ftp://user@host/..." for "ftp://user:secret@host/..."; other texts unchanged.
[[nodiscard]] std::string UrlWithoutPassword(std::string_view text);
// Where the log hides a password: whatever stands between the first ":" (behind an optional
// "scheme://") and the last "@" of the whole text, so that texts the grammar refuses
// ("ftp:/u:pw@h/", "ftp//u:pw@h/", "ftp:///u:pw@h/") hide theirs too. nullopt when nothing
// stands there.
[[nodiscard]] std::optional<std::pair<size_t, size_t>> MaskedPasswordSpan(std::string_view text);
// "ftp://user:****@host/..." for the log (MaskedPasswordSpan); control characters become "?".
[[nodiscard]] std::string MaskUrlPassword(std::string_view text);

// The name of an entry where it is written as a line of text (the exchange text's entry
// lines, the "LastHost" setting): the URL itself, or, when that would show a password, hold a
// control character or begin with "*", "*" followed by the URL in secret form.
inline constexpr char kEncodedNameMarker = '*';
[[nodiscard]] std::string HostNameForText(std::string_view url);
// The URL of such a name; a text that is not "*" + a secret form is taken as it stands.
[[nodiscard]] std::string HostNameFromText(std::string_view text);

// Views of the host list ("HostUrlView").
inline constexpr int kHostViewChronological = 0;
inline constexpr int kHostViewAlphabetic = 1;
inline constexpr int kHostViewMostRecent = 2;
// "Chronological", "Alphabetic", "Most Recently Used"; "" for another value.
[[nodiscard]] std::string_view HostViewName(int view);
// The end of the sort toggles' tips: "(currently \"Alphabetic\")".
[[nodiscard]] std::string HostViewTip(int view);
// The two sort toggles exclude each other: pressing one (kHostViewAlphabetic or
// kHostViewMostRecent) gives the view it stands for, or 0 when it was already pressed.
[[nodiscard]] int ToggleHostView(int view, int pressed);

// The alphabetic order of two URL texts: when both parse, their hosts compare first
// (case-insensitively, a shorter host before a longer one it begins), then the rest after
// the host, byte by byte; otherwise the whole texts compare case-insensitively. <0, 0 or >0.
[[nodiscard]] int CompareHostUrls(std::string_view a, std::string_view b);

// The host list of the host page: the entries by URL, their display order in the drop-down
// and the selected entry, written through to the registry at every change. The statistics
// database (may be null) gives last connect times and loses a host's record on request.
// Thread-safe: counted connections arrive on the session's thread.
class HostList {
  public:
    HostList(platform::RegistryFile& registry, Settings& settings,
             StatisticsDatabase* statistics = nullptr);
    HostList(const HostList&) = delete;
    HostList& operator=(const HostList&) = delete;
    ~HostList();

    // The registry the list lives in; sessions keep their trusted certificates there too.
    platform::RegistryFile& registry() const { return registry_; }

    // Replaces the list with the entries under "Hosts", in stored order. Values that do not
    // decode are skipped; older data is rewritten in the current form. Reads each entry's
    // per-host word into the settings (converting words saved before 2.1.2) and its last
    // connect time from the statistics, and selects the entry named by "LastHost".
    void LoadHostList();

    // Stores the entry (and, when `word` is not 0, its per-host word) and adds it at the end
    // of the display order when it is new. An empty URL is refused. False when the registry
    // could not be written (the list in memory changes all the same).
    [[nodiscard]] bool SaveHostEntry(std::string_view url, std::string_view user,
                                     std::string_view password, uint32_t word);
    // The same for many entries in one rewrite of the registry file, in order; entries with
    // an empty URL are skipped. Gives the number saved.
    [[nodiscard]] size_t SaveHostEntries(const std::vector<HostEntry>& entries);
    // A URL from outside the list (command line, typed): in the drop-down, not yet stored.
    void AddUnsavedEntry(std::string_view url);
    // Erases the entry and its values under "Hosts" and "PerHost", clears "LastHost" when it
    // names the entry and, with `deleteStatistics`, deletes the statistics record of its
    // host. Gives the entry selected afterwards (the same position, or the one before when
    // it was the last); nullopt when the list is empty or the URL was not in it.
    [[nodiscard]] std::optional<std::string> RemoveHostEntry(std::string_view url,
                                                             bool deleteStatistics = false);

    // Re-sorts the display order for a view; the selection stays on its entry.
    void SortHostList(int view);
    // The clone name: "<url><n>" when the text ends with "/", else "<url>/<n>", for the first
    // n = 1, 2, ... that is not a URL of the list.
    [[nodiscard]] std::string NewEntryName(std::string_view url) const;
    // A counted connection to `host`: every entry whose URL has that host takes the time.
    void NoteConnect(std::string_view host, uint32_t when);
    // Writes QvexMRU.txt in `dataFolder`: the first 8 entries, most recently connected first
    // (ties in alphabetic order), one URL per line without its password. Entries whose text
    // cannot be a line are left out. False when the file cannot be written.
    [[nodiscard]] bool WriteMruFile(const std::string& dataFolder) const;

    [[nodiscard]] std::optional<HostEntry> Find(std::string_view url) const;
    [[nodiscard]] bool Contains(std::string_view url) const;
    // In display order.
    [[nodiscard]] std::vector<std::string> Urls() const;
    [[nodiscard]] std::vector<HostEntry> Entries() const;
    [[nodiscard]] size_t size() const;
    // The entry shown in the host field; "" when none.
    [[nodiscard]] std::string selected() const;
    void Select(std::string_view url);

  private:
    struct Record {
        std::string user;
        std::string password;
        uint32_t lastConnect = 0;
        // Where the host lies in the URL, when the URL parses.
        size_t hostBegin = 0;
        size_t hostLength = 0;
        bool parses = false;
    };
    using Records = std::map<std::string, Record, std::less<>>;

    static Record MakeRecord(std::string_view url, std::string_view user,
                             std::string_view password);
    void StoreLocked(std::string_view url, std::string_view user, std::string_view password);
    std::vector<std::string> SortedLocked(int view, bool byHostOnly) const;
    HostEntry EntryLocked(const Records::const_iterator& found) const;

    platform::RegistryFile& registry_;
    Settings& settings_;
    StatisticsDatabase* statistics_;
    mutable std::mutex mutex_;
    Records records_;
    std::vector<std::string> order_;
    std::string selected_;
};

}  // namespace qvex
