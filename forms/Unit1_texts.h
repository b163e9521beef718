// Texts and constants the parts of TForm1 share (Unit1*.cpp); not for use elsewhere.
#pragma once

#include <QString>
#include <string>

#include "core/codepage.h"
#include "core/document.h"
#include "core/product_table.h"

namespace unit1 {

// Texts of the program, in UTF-8 here; the widgets get them as Qt strings.
inline QString tr8(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
inline std::string cp(const char* utf8)
{
    return core::utf8ToCp1251(utf8);
}

inline constexpr const char* kProgramTitle = "Снедарь";
inline constexpr int kChangedMark = core::Document::kChangedMark;  // the Tag of Bt_Change
inline constexpr int kAddedMark = core::Document::kAddedMark;
inline constexpr int kSliceRecords = 4096;  // records read or written between looks at the window

inline constexpr const char* kColumnHeaders[core::ProductTable::kColumns] = {
    "Наименование товара", "Количество (кг)", "Стоимость (руб/кг)", "Срок годности (недель)",
    "Производитель"};

}  // namespace unit1
