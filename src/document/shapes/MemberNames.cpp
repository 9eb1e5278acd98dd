/*
 * Classifies archive member names without regard to case, checks whether a name survives a round
 * trip through page XML, and gathers or rewrites "ArchiveName" elements in a shape tree's XML.
 * NumberedName gives the exact page and thumbnail patterns. IsStructuralMemberName is broader and
 * also catches names that only resemble them. FreshMemberName asks XmlKeepsName before keeping an
 * extension.
 */
#include "document/shapes/MemberNames.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "foundation/BrenlowXml.h"
#include "foundation/Storage.h"

namespace kdl {

namespace {

// Only the A–Z letters of s are lowercased, so prefix must already be lowercase; "Page" as a
// prefix would never match.
bool HasPrefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The tail is compared through HasPrefix, so suffix must be lowercase too.
bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && HasPrefix(s.substr(s.size() - suffix.size()), suffix);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of prefix + four digits + extension; -1 for any other name.
int NumberedName(std::string_view n, std::string_view prefix, std::string_view extension) {
  if (n.size() != prefix.size() + 4 + extension.size() || !HasPrefix(n, prefix) || !HasSuffix(n, extension))
    return -1;
  int value = 0;
  for (const char c : n.substr(prefix.size(), 4)) {
    if (!IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ExtensionOf(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  const std::size_t slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return name.substr(dot);
}

}  // namespace

bool IsStructuralMemberName(const std::string& name) {
  const std::string_view n(name);
  // A size of 9 with a 9-character prefix means the whole name equals it, without case.
  if (n.size() == 9 && (HasPrefix(n, "index.xml") || HasPrefix(n, "fonts.dat"))) return true;
  if (HasPrefix(n, "thumb")) return true;
  // "Page" and a number, whatever follows: the page members and any name
  // an older reader could have counted as one.
  return HasPrefix(n, "page") &&
         (HasSuffix(n, ".xml") || (n.size() > 4 && (IsDigit(n[4]) || n[4] == '-')));
}

bool IsDocumentMemberName(const std::string& name) {
  const std::string_view n(name);
  if (n.size() == 9 && (HasPrefix(n, "index.xml") || HasPrefix(n, "fonts.dat"))) return true;
  return NumberedName(n, "page", ".xml") >= 0 || NumberedName(n, "thumb", ".bmp") >= 0;
}

// Negative results clamp to 0, so "Page0000.xml" and a non-page name both give 0.
int PageMemberNumber(const std::string& name) { return std::max(NumberedName(name, "page", ".xml"), 0); }

bool XmlKeepsName(const std::string& name) {
  // Written and read as pages and the index are, in both their layouts:
  // what the reader gives back decides, not a list of what it might change.
  try {
    // The name must survive both layouts; a change in either one refuses it.
    for (const TXmlLayout layout : {xlCompact, xlIndented}) {
      TBrenlowXml xml("Name");
      xml.SetLayout(layout);
      xml.Root()->WriteString("ArchiveName", name, "");
      TMemoryStream stream;
      xml.SaveToStream(stream);
      stream.SetPosition(0);
      TBrenlowXml back;
      back.SetUtf8Strings(false);
      back.LoadFromStream(stream);
      back.SetUtf8Strings(true);
      if (!back.Root() || back.Root()->ReadString("ArchiveName", "") != name) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string FreshMemberName(TqxStorage& storage, const std::string& name) {
  const std::string extension = ExtensionOf(name);
  // Only the extension is tested, after "TMP". Where XML would alter it, the fresh name gets no
  // extension. A dot before the last slash, as in "a.b/c", gives no extension.
  return storage.MakeUniqueTempName(XmlKeepsName("TMP" + extension) ? extension : std::string());
}

void CollectArchiveNames(const TXmlNode& node, std::vector<std::string>& names) {
  for (int i = 0; i < node.GetChildCount(); ++i) {
    const TXmlNode& child = *node.GetChild(i);
    if (child.Kind() != ntElement) continue;
    // The text is stored with its case kept, and the search still descends into the element's own
    // children.
    if (child.Name() == "ArchiveName") names.push_back(child.GetValueText());
    CollectArchiveNames(child, names);
  }
}

void RenameArchiveNames(TXmlNode& node, const std::vector<std::pair<std::string, std::string>>& renamed) {
  for (int i = 0; i < node.GetChildCount(); ++i) {
    TXmlNode& child = *node.GetChild(i);
    if (child.Kind() != ntElement) continue;
    if (child.Name() == "ArchiveName") {
      // Both sides are lowercased for comparison. The first matching pair wins, so a later
      // duplicate "from" is never used.
      const std::string value = Lower(child.GetValueText());
      for (const auto& [from, to] : renamed)
        if (Lower(from) == value) {
          child.SetValueText(to);
          break;
        }
    }
    RenameArchiveNames(child, renamed);
  }
}

}  // namespace kdl
