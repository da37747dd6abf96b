/*
 * Keeps one translator object and two flags, so that asking again for the language already in
 * force changes nothing.
 */
#include "app/qt_words.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace zebbo {

QtWords::~QtWords() {
    if (installed_) QCoreApplication::removeTranslator(&translator_);
}

bool QtWords::Follow(std::int32_t language) {
    const bool dutch = language == 0;
    // A failed load leaves loaded_ false, so the next request for Dutch looks for the translation
    // again.
    if (dutch && !loaded_)
        loaded_ = translator_.load(QStringLiteral("qtbase_nl"),
                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (dutch && loaded_ && !installed_)
        installed_ = QCoreApplication::installTranslator(&translator_);
    else if (!dutch && installed_)
        installed_ = !QCoreApplication::removeTranslator(&translator_);
    return dutch == installed_;
}

}  // namespace zebbo
