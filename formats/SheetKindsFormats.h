#pragma once

#include "formats/SheetKinds.h"

namespace tabulo {

class CompoundFile;
class ZipArchive;

// The readers of each container, for SheetKinds.cpp; each gives an empty list when its
// file is damaged.
SheetList packageSheetKinds(const ZipArchive& package);
SheetList biffSheetKinds(const CompoundFile& file);
// The sheets that the globals at the head of a workbook stream declare.
SheetList workbookStreamSheetKinds(QByteArrayView stream);

} // namespace tabulo
