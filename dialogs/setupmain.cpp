#include "dialogs/setupmain.h"

#include <qdrawutil.h>

#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QValidator>
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_lock.h"
#include "config/config_file.h"
#include "config/question_file.h"
#include "dialogs/colours.h"
#include "dialogs/form_design.h"
#include "dialogs/modal_result.h"
#include "dialogs/team_name.h"
#include "resources/resources.h"
#include "state/rom_text.h"
#include "state/seams.h"

namespace zebbo {

namespace {

constexpr const char* kDutchLabel = "knop:%2d";
constexpr const char* kEnglishLabel = "but.:%2d";      // the language switch's label
constexpr const char* kEnglishFillLabel = "But.:%2d";  // FillSetupScreen's label
constexpr int kRowHeight = 14;
constexpr int kTypedNameLength = 20;  // what the name box admits from the keyboard

// Every row of the button list is 14 pixels high.
class FixedRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }
};

// A captioned group's frame runs through the middle of its caption, as on the classic
// desktop, with the caption a little in from the corner. The style's own frame starts below
// the caption and would cross the top row of radio circles, which stand 16 pixels down.
class CaptionOnFrameStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget) const override {
        QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
        if (control != CC_GroupBox) return rect;
        if (subControl == SC_GroupBoxLabel) rect.translate(6, 0);
        if (subControl == SC_GroupBoxFrame)
            rect.setTop(option->rect.top() + option->fontMetrics.height() / 2);
        return rect;
    }
    // The style would push its frame down below the caption again: draw it where asked.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        static const QPixmap frame(
            QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"));
        if (element != PE_FrameGroupBox || frame.isNull()) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        // The caption stands on the frame's line, which stops short of it.
        const auto* box = qobject_cast<const QGroupBox*>(widget);
        if (box != nullptr && !box->title().isEmpty()) {
            QStyleOptionGroupBox boxOption;
            boxOption.initFrom(box);
            boxOption.text = box->title();
            boxOption.subControls = SC_GroupBoxLabel | SC_GroupBoxFrame;
            const QRect label = subControlRect(CC_GroupBox, &boxOption, SC_GroupBoxLabel, widget);
            painter->setClipRegion(QRegion(option->rect.adjusted(0, -option->rect.top(), 0, 0)) -
                                   QRegion(label.adjusted(-3, 0, 3, 0)));
        }
        qDrawBorderPixmap(painter, option->rect, QMargins(6, 6, 6, 6), frame);
        painter->restore();
    }
};

// "%7s  %s %s": the label right-aligned in 7 columns, two blanks, the number text (which
// ends in a blank), one blank, the name.
QString RowText(const QString& key, const QString& id, const QString& name) {
    return key.rightJustified(7, u' ') + QStringLiteral("  ") + id + QChar(u' ') + name;
}

int DigitValue(QChar c) {
    return c.unicode() <= u'9' ? c.unicode() - 48 : c.unicode() - 55;
}

// The answer clock's list; any other whole number of seconds may be typed.
constexpr int kAnswerPresets[] = {0, 2, 5, 10, 30};

// The answer clock's text: "uit" or "off" (in either language), or whole seconds with or
// without " s"; nothing for any other text (one being typed) or more than kMaxAnswerSeconds.
std::optional<int> AnswerSecondsFromText(const QString& text) {
    const QString word = text.trimmed().toLower();
    if (word == QStringLiteral("uit") || word == QStringLiteral("off")) return 0;
    static const QRegularExpression seconds(QStringLiteral("^(\\d{1,4})\\s*s?$"));
    const QRegularExpressionMatch match = seconds.match(word);
    if (!match.hasMatch()) return std::nullopt;
    const int value = match.captured(1).toInt();
    if (value > kMaxAnswerSeconds) return std::nullopt;
    return value;
}

QString AnswerSecondsText(int seconds, bool dutch) {
    if (seconds == 0) return dutch ? QStringLiteral("uit") : QStringLiteral("off");
    return QStringLiteral("%1 s").arg(seconds);
}

// Lets through what AnswerSecondsFromText reads, and the beginnings of "uit" and "off".
class AnswerClockValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& /*pos*/) const override {
        if (AnswerSecondsFromText(input)) return Acceptable;
        const QString word = input.trimmed().toLower();
        if (QStringLiteral("uit").startsWith(word) || QStringLiteral("off").startsWith(word))
            return Intermediate;
        return Invalid;
    }
};

}  // namespace

QString RomIdToText(const RomId& romId) {
    return QString::fromLatin1(RomIdText(romId, RomTextForm::Screen));
}

RomId TextToRomId(const QString& text) {
    RomId romId{};
    auto digit = [&text](int pos) { return pos < text.size() ? DigitValue(text[pos]) : 0; };
    for (int k = 0; k < 8; ++k) {
        const int value = 16 * digit(3 * k) + digit(3 * k + 1);
        romId[7 - k] = static_cast<std::uint8_t>(value & 0xFF);
    }
    return romId;
}

TSetupScreen::TSetupScreen(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    InitResources();
    setupUi(this);
    ApplyFormDesign(this);
    setFixedSize(size());
    setWindowModality(Qt::WindowModal);

    auto* groupStyle = new CaptionOnFrameStyle;
    groupStyle->setParent(this);
    Compoort->setStyle(groupStyle);
    QuestionBox->setStyle(groupStyle);

    // The question box: the ranges are the file's, and the answer clock takes a preset or
    // any whole number of seconds typed into it (no completion: "1" stays 1, not 10 s).
    EarlyLockout->setRange(0, kMaxEarlyLockoutMs);
    PointsRight->setRange(-kMaxPoints, kMaxPoints);
    PointsWrong->setRange(-kMaxPoints, kMaxPoints);
    Jokers->setRange(0, kMaxJokers);
    AnswerClock->setCompleter(nullptr);
    AnswerClock->setValidator(new AnswerClockValidator(AnswerClock));
    for (int seconds : kAnswerPresets)
        AnswerClock->addItem(AnswerSecondsText(seconds, true), seconds);
    connect(AnswerClock, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (const std::optional<int> seconds = AnswerSecondsFromText(text))
            answerSeconds_ = *seconds;
    });
    connect(AnswerClock->lineEdit(), &QLineEdit::editingFinished, this,
            &TSetupScreen::AnswerClockEdited);
    // The lockout follows an early press, and only a closed button can be pressed early.
    connect(OpenAfterReading, &QCheckBox::toggled, EarlyLockout, &QWidget::setEnabled);
    SetQuestionSettings(QuestionSettings{});
    LabelQuestionBox(true);

    NameEdit->setValidator(new TeamNameValidator(NameEdit));
    // The typing limit follows a longer loaded name down as the user shortens it.
    connect(NameEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        NameEdit->setMaxLength(std::max(kTypedNameLength, static_cast<int>(text.size())));
    });
    // The learn prompt is as wide as its text in either language.
    LearnKeyId->adjustSize();
    ListBox1->setItemDelegate(new FixedRowDelegate(ListBox1));
    SetupOKButton->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    SetupCancelButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // A focused button takes Enter itself; the dialog's keyPressEvent handles the rest.
    for (QPushButton* button : {SetupOKButton, SetupCancelButton, EditOKButton, ClearButton}) {
        button->setAutoDefault(true);
    }
    SetupOKButton->setDefault(true);

    // The modal result is set before the click handler runs; the dialog closes after it.
    connect(SetupOKButton, &QPushButton::clicked, this, [this] {
        setResult(kMrOk);
        SetupOKButtonClick();
        done(kMrOk);
    });
    connect(SetupCancelButton, &QPushButton::clicked, this, [this] {
        setResult(kMrCancel);
        SetupCancelButtonClick();
        done(kMrCancel);
    });
    connect(EditOKButton, &QPushButton::clicked, this, &TSetupScreen::EditOKButtonClick);
    connect(ClearButton, &QPushButton::clicked, this, &TSetupScreen::ClearButtonClick);
    connect(ListBox1, &QListWidget::doubleClicked, this, &TSetupScreen::ListBox1Click);
    // A radio's handler runs when it becomes selected, by a click or by FillSetupScreen.
    connect(English, &QRadioButton::toggled, this, [this](bool on) {
        if (on) EnglishClick();
    });
    connect(Nederlands, &QRadioButton::toggled, this, [this](bool on) {
        if (on) NederlandsClick();
    });
}

TSetupScreen::~TSetupScreen() {
    AnswerClock->lineEdit()->disconnect(this);
}

void TSetupScreen::FillSetupScreen() {
    QRadioButton* const ports[] = {Com1, Com2, Com3, Com4};
    if (Settings.comPort >= 1 && Settings.comPort <= 4)
        ports[Settings.comPort - 1]->setChecked(true);

    const bool dutch = Settings.language == 0;
    if (dutch) {
        Nederlands->setChecked(true);
        SetupOKButton->setText(QStringLiteral("OK en Save"));
        ListBox1->setToolTip(QStringLiteral("Dubbelklik om te bewerken...."));
    } else {
        English->setChecked(true);
        SetupOKButton->setText(QStringLiteral("OK and Save"));
        ListBox1->setToolTip(QStringLiteral("Doubleclick to edit...."));
    }

    LoadWorkingCopies(dutch ? kDutchLabel : kEnglishFillLabel);
    ListBox1->setCurrentRow(0);

    KeyLabel->setText(keyTexts[1]);
    IdLabel->setText(idTexts[1]);
    ShowName(nameTexts[1]);
    CloseEditPanel();
}

void TSetupScreen::SetQuestionSettings(const QuestionSettings& settings) {
    OpenAfterReading->setChecked(settings.openAfterReading);
    EarlyLockout->setEnabled(settings.openAfterReading);
    EarlyLockout->setValue(settings.earlyLockoutMs);
    ShowAnswerSeconds(std::clamp(settings.answerSeconds, 0, kMaxAnswerSeconds));
    PointsRight->setValue(settings.pointsRight);
    PointsWrong->setValue(settings.pointsWrong);
    Jokers->setValue(settings.jokersPerTeam);
    questionSettings_ = GetQuestionSettings();
}

QuestionSettings TSetupScreen::GetQuestionSettings() const {
    QuestionSettings settings;
    settings.openAfterReading = OpenAfterReading->isChecked();
    settings.earlyLockoutMs = EarlyLockout->value();
    settings.answerSeconds = answerSeconds_;
    settings.pointsRight = PointsRight->value();
    settings.pointsWrong = PointsWrong->value();
    settings.jokersPerTeam = Jokers->value();
    return settings;
}

void TSetupScreen::ShowAnswerSeconds(int seconds) {
    answerSeconds_ = seconds;
    const int preset = AnswerClock->findData(seconds);
    if (preset >= 0) AnswerClock->setCurrentIndex(preset);
    AnswerClock->setEditText(preset >= 0 ? AnswerClock->itemText(preset)
                                         : AnswerSecondsText(seconds, Nederlands->isChecked()));
}

void TSetupScreen::AnswerClockEdited() {
    // A text left half-typed ("of", nothing) goes back to the last one that could be read.
    ShowAnswerSeconds(answerSeconds_);
}

void TSetupScreen::LabelQuestionBox(bool dutch) {
    QuestionBox->setTitle(dutch ? QStringLiteral("Vraag") : QStringLiteral("Question"));
    OpenAfterReading->setText(dutch ? QStringLiteral("Knoppen open na voorlezen")
                                    : QStringLiteral("Open buttons after reading"));
    OpenAfterReading->setToolTip(
        dutch ? QStringLiteral("De knoppen zijn dicht terwijl u de vraag voorleest: wie dan "
                               "drukt, is te vroeg. De spatiebalk zet ze open.")
              : QStringLiteral("The buttons are closed while you read the question: a press "
                               "then is early. The space bar opens them."));
    LockoutLabel->setText(dutch ? QStringLiteral("Te vroeg gedrukt: blokkade")
                                : QStringLiteral("Early press: lockout"));
    EarlyLockout->setToolTip(dutch ? QStringLiteral("Zo lang telt een team niet mee na een te "
                                                    "vroege druk")
                                   : QStringLiteral("How long a team's presses are ignored "
                                                    "after an early press"));
    AnswerLabel->setText(dutch ? QStringLiteral("Antwoordtijd") : QStringLiteral("Answer time"));
    AnswerClock->setToolTip(
        dutch ? QStringLiteral("Seconden om te antwoorden, vanaf de eerste druk; kies of typ "
                               "(0 tot %1), uit: geen klok")
                    .arg(kMaxAnswerSeconds)
              : QStringLiteral("Seconds to answer, from the first press; pick or type (0 to "
                               "%1), off: no clock")
                    .arg(kMaxAnswerSeconds));
    PointsRightLabel->setText(dutch ? QStringLiteral("Punten goed")
                                    : QStringLiteral("Points right"));
    PointsWrongLabel->setText(dutch ? QStringLiteral("Punten fout")
                                    : QStringLiteral("Points wrong"));
    PointsWrong->setToolTip(dutch ? QStringLiteral("Bij een fout antwoord: 0, of min, zoals -5")
                                  : QStringLiteral("For a wrong answer: 0, or less, such as -5"));
    JokersLabel->setText(dutch ? QStringLiteral("Jokers per team")
                               : QStringLiteral("Jokers a team"));
    Jokers->setToolTip(dutch ? QStringLiteral("Per avond; een joker telt de punten van een ronde "
                                              "dubbel. 0: geen jokers")
                             : QStringLiteral("A night; a joker counts a round's points double. "
                                              "0: no jokers"));
    AnswerClock->setItemText(0, AnswerSecondsText(0, dutch));
    if (answerSeconds_ == 0) AnswerClock->setEditText(AnswerClock->itemText(0));
}

void TSetupScreen::LoadWorkingCopies(const char* labelFormat) {
    ListBox1->clear();
    for (int j = 1; j <= kButtonCount; ++j) {
        keyTexts[j] = QString::asprintf(labelFormat, j);
        idTexts[j] = RomIdToText(ButtonTable[j].romId);
        nameTexts[j] = TeamNameText(ButtonTable[j].teamName);
        rowTexts[j] = RowText(keyTexts[j], idTexts[j], nameTexts[j]);
        ListBox1->addItem(rowTexts[j]);
    }
}

void TSetupScreen::ShowName(const QString& name) {
    // The line edit cuts a text set from code to its limit, too: raise the limit first.
    NameEdit->setMaxLength(std::max(kTypedNameLength, static_cast<int>(name.size())));
    NameEdit->setText(name);
}

void TSetupScreen::CloseEditPanel() {
    for (QWidget* widget : std::initializer_list<QWidget*>{EditPanel, KeyLabel, IdLabel, NameEdit,
                                                           EditOKButton, ClearButton}) {
        widget->setEnabled(false);
    }
    LearnKeyId->hide();
}

void TSetupScreen::ReleaseList() {
    ListBox1->setEnabled(true);
    SetBackground(ListBox1, WindowColour());
}

void TSetupScreen::ListBox1Click() {
    // After a language switch no row is selected until the user picks one.
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    if (!ListBox1->isEnabled() || selected.isEmpty()) return;
    const int row = ListBox1->row(selected.first());
    if (row < 0 || row >= kButtonCount) return;

    editIndex = row;
    const int k = editIndex + 1;
    KeyLabel->setText(keyTexts[k]);
    IdLabel->setText(idTexts[k]);
    ShowName(nameTexts[k]);

    ListBox1->setEnabled(false);
    SetBackground(ListBox1, InactiveBorderColour());
    for (QWidget* widget : std::initializer_list<QWidget*>{EditPanel, KeyLabel, IdLabel, NameEdit,
                                                           EditOKButton, ClearButton}) {
        widget->setEnabled(true);
    }
    LearnKeyId->show();
    SetupOKButton->setEnabled(false);
    SetupCancelButton->setEnabled(false);
    NameEdit->setFocus(Qt::OtherFocusReason);

    learnBlink.store(1);
    rankingActive.store(1);
}

void TSetupScreen::ClearButtonClick() {
    idTexts[editIndex + 1] = kClearedRomIdText;
    IdLabel->setText(kClearedRomIdText);
}

bool TSetupScreen::SettleSharedNumber(int k, const QString& idText) {
    // The scanner matches bytes 1 to 7: a number two rows hold would rank the wrong team.
    const RomId learnt = TextToRomId(idText);
    const auto serial = [](const RomId& id) { return std::vector(id.begin() + 1, id.end()); };
    if (serial(learnt) == serial(TextToRomId(idTexts[k])) || serial(learnt) == serial(RomId{}))
        return true;
    std::vector<int> holders;
    for (int m = 1; m <= kButtonCount; ++m)
        if (m != k && serial(TextToRomId(idTexts[m])) == serial(learnt)) holders.push_back(m);
    if (holders.empty()) return true;

    const bool dutch = Nederlands->isChecked();
    const int other = holders.front();
    const QString name = nameTexts[other].isEmpty() ? QString() : " (" + nameTexts[other] + ")";
    const QString text = dutch
                             ? QStringLiteral(
                                   "Dit nummer hoort al bij knop %1%2.\nVerplaatsen naar knop %3? "
                                   "Knop %1 heeft het dan niet meer.")
                             : QStringLiteral(
                                   "This number belongs to button %1%2 already.\nMove it to button "
                                   "%3? Button %1 then no longer has it.");
    QMessageBox box(QMessageBox::Question, QStringLiteral("Setup"),
                    text.arg(other).arg(name).arg(k), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);  // the name is as the user typed it
    QPushButton* move = box.addButton(
        (dutch ? QStringLiteral("&Verplaats naar knop %1") : QStringLiteral("&Move to button %1"))
            .arg(k),
        QMessageBox::AcceptRole);
    QPushButton* leave = box.addButton(dutch ? QStringLiteral("&Laat beide zoals ze waren")
                                             : QStringLiteral("&Leave both as they were"),
                                       QMessageBox::RejectRole);
    box.setDefaultButton(leave);
    box.setEscapeButton(leave);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    if (box.clickedButton() != move) return false;
    for (int m : holders) {
        idTexts[m] = kClearedRomIdText;
        rowTexts[m] = RowText(keyTexts[m], idTexts[m], nameTexts[m]);
        if (QListWidgetItem* item = ListBox1->item(m - 1)) item->setText(rowTexts[m]);
    }
    return true;
}

void TSetupScreen::EditOKButtonClick() {
    const int k = editIndex + 1;
    if (!SettleSharedNumber(k, IdLabel->text())) {
        // Both as they were: the row keeps its own number and stays open for another press.
        IdLabel->setText(idTexts[k]);
        NameEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    idTexts[k] = IdLabel->text();
    nameTexts[k] = NameEdit->text();
    rowTexts[k] = RowText(keyTexts[k], idTexts[k], nameTexts[k]);
    if (QListWidgetItem* item = ListBox1->item(editIndex)) item->setText(rowTexts[k]);

    CloseEditPanel();
    ReleaseList();
    SetColours(LearnKeyId, kSilver, kBlack);
    SetupOKButton->setEnabled(true);
    SetupCancelButton->setEnabled(true);
    ListBox1->setFocus(Qt::OtherFocusReason);

    learnBlink.store(0);
    rankingActive.store(0);
}

void TSetupScreen::SetupCancelButtonClick() {
    CloseEditPanel();
    ReleaseList();
    ScanState.newData.store(0, std::memory_order_release);
    SetQuestionSettings(questionSettings_);
}

void TSetupScreen::SetupOKButtonClick() {
    QRadioButton* const ports[] = {Com1, Com2, Com3, Com4};
    for (int port = 1; port <= 4; ++port) {
        if (ports[port - 1]->isChecked()) Settings.comPort = static_cast<std::uint8_t>(port);
    }
    Settings.language = Nederlands->isChecked() ? 0 : 1;
    {
        // A scan that began before learn mode may still be comparing numbers.
        std::lock_guard bus(BusLock());
        for (int j = 1; j <= kButtonCount; ++j) {
            StoreTeamName(nameTexts[j], ButtonTable[j].teamName);
            ButtonTable[j].romId = TextToRomId(idTexts[j]);
        }
    }
    ReleaseList();
    ScanState.newData.store(0, std::memory_order_release);
    (void)WriteConfig();  // a failure shows its own message; the dialog closes all the same
    SaveQuestionSettings();
}

void TSetupScreen::SaveQuestionSettings() {
    AnswerClockEdited();  // a text still being typed counts as the user sees it afterwards
    const QuestionSettings settings = GetQuestionSettings();
    std::string error;
    if (!WriteQuestionSettings(QuestionFilePath(), settings, &error)) {
        ShowErrorBox(
            kSystemErrorCaption,
            std::string(Nederlands->isChecked() ? "De instellingen van de vraag zijn niet bewaard."
                                                : "The question settings were not saved.") +
                "\n" + error);
        return;
    }
    questionSettings_ = settings;
    emit questionSettingsChanged(settings);
}

void TSetupScreen::EnglishClick() {
    SetupOKButton->setText(QStringLiteral("OK and Save"));
    Uitleg1->setText(QStringLiteral("But. nr  internal buttonnumber    Team name"));
    LearnKeyId->setText(QStringLiteral("Learn nr: Press Zebbo-button"));
    LearnKeyId->adjustSize();
    ClearButton->setText(QStringLiteral("Clear number"));
    ListBox1->setToolTip(QStringLiteral("Doubleclick to edit...."));
    LabelQuestionBox(false);
    LoadWorkingCopies(kEnglishLabel);
}

void TSetupScreen::NederlandsClick() {
    SetupOKButton->setText(QStringLiteral("OK en Save"));
    Uitleg1->setText(QStringLiteral("Knop nr  intern knopnummer        Team naam"));
    LearnKeyId->setText(QStringLiteral("Leer nr: Druk Zebbo-toets"));
    LearnKeyId->adjustSize();
    ClearButton->setText(QStringLiteral("Wis nummer"));
    ListBox1->setToolTip(QStringLiteral("Dubbelklik om te bewerken...."));
    LabelQuestionBox(true);
    LoadWorkingCopies(kDutchLabel);
}

void TSetupScreen::reject() {
    if (SetupCancelButton->isEnabled()) SetupCancelButton->click();
}

void TSetupScreen::keyPressEvent(QKeyEvent* event) {
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button != nullptr && button->isEnabled()) {
            button->click();
        } else if (EditOKButton->isEnabled()) {
            EditOKButton->click();
        } else if (SetupOKButton->isEnabled()) {
            SetupOKButton->click();
        }
        return;
    }
    QDialog::keyPressEvent(event);  // Escape: reject()
}

void TSetupScreen::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    CentreOnScreen(this);
}

}  // namespace zebbo
