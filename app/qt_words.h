// Qt's own words (the standard buttons "OK", "Cancel", "Show Details...") in the configured
// language: Dutch from Qt's translations where they are installed (Debian's
// qt6-translations-l10n), English otherwise.
#pragma once

#include <QTranslator>
#include <cstdint>

namespace zebbo {

class QtWords {
  public:
    ~QtWords();
    // Installs or removes the Dutch translation as `language` asks (0 Dutch, else English).
    // Returns whether Qt now speaks that language (false: Dutch asked, none installed).
    bool Follow(std::int32_t language);

  private:
    QTranslator translator_;
    bool loaded_ = false;
    bool installed_ = false;
};

}  // namespace zebbo
