// Rules for the names of the members a document keeps in its archive.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kdl {

class TqxStorage;
class TXmlNode;

// Names that are or could be taken for the document's own members
// ("Index.xml", "Fonts.dat", "Page%.4d.*", "Thumb*"), compared without case
// as the archive compares names: no resource ever writes or deletes them,
// and a member that arrives under one is stored under a fresh name.
bool IsStructuralMemberName(const std::string& name);

// Exactly the names the document writes itself: "Index.xml", "Fonts.dat",
// "Page%.4d.xml" and "Thumb%.4d.bmp", without case.
bool IsDocumentMemberName(const std::string& name);

// The number of a member named "Page%.4d.xml" (without case); 0 for any
// other name.
int PageMemberNumber(const std::string& name);

// Whether name comes back unchanged from the XML of a page: a name that is
// not UTF-8, or whose characters XML text drops, would be found no more.
bool XmlKeepsName(const std::string& name);

// A fresh temporary member name for bytes stored under name (or for a bare
// extension), keeping its extension where XML text can hold it.
std::string FreshMemberName(TqxStorage& storage, const std::string& name);

// Adds the text of every "ArchiveName" element under node.
void CollectArchiveNames(const TXmlNode& node, std::vector<std::string>& names);

// Points every "ArchiveName" element that names a renamed member (without
// case) at its new name.
void RenameArchiveNames(TXmlNode& node, const std::vector<std::pair<std::string, std::string>>& renamed);

}  // namespace kdl
