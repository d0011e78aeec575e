/*
 * Runs the main settings window and the drive and receiver windows opened from it. A window builds
 * its numbered controls, fills them from stored values and later reads them back into a plain form
 * struct; loading, checking and writing are left to form functions outside the window classes. The
 * control numbers tie these steps together, because controls are mostly found again by number
 * instead of being kept in members. So the controls must be built before the first fill, and a
 * number must mean the same field in building, filling and reading.
 */
#include "tavrinel/ui/SettingsDialogs.h"

#include <memory>

#include "tavrinel/config/NetDriveConfig.h"
#include "tavrinel/platform/FilePicker.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/ui/DialogControls.h"

namespace tavrinel::ui {
namespace {

QString Tr(const SettingsWindowContext& context, int id) {
    return context.services.Text(id);
}

void SetText(const QWidget& window, int id, const std::string& text) {
    // A number without a line edit is passed over silently, so a wrong number shows up as a field
    // that stays empty, not as a crash.
    if (auto* edit = Find<QLineEdit>(window, id)) edit->setText(Qt8(text));
}

std::string TextOf(const QWidget& window, int id) {
    const auto* edit = Find<QLineEdit>(window, id);
    // A missing edit reads as empty text, which the caller can't tell from an edit the user left
    // empty.
    return edit ? Std(edit->text()) : std::string();
}

// Checks the first radio of a pair and unchecks its partner.
void SetPair(const QWidget& window, int yes, int no, bool on) {
    // With `on` false it works the other way round and checks the partner. setChecked emits no
    // clicked signal, so the `changed` callback of MakePair does not run and callers must refresh
    // the enabled state themselves.
    if (auto* radio = Find<QRadioButton>(window, yes)) radio->setChecked(on);
    if (auto* radio = Find<QRadioButton>(window, no)) radio->setChecked(!on);
}

bool PairIsOn(const QWidget& window, int yes) {
    const auto* radio = Find<QRadioButton>(window, yes);
    // Only the first radio is asked. A pair with neither radio checked, or without this control,
    // counts as off.
    return radio && radio->isChecked();
}

// A radio pair whose choice unchecks its partner and then runs `changed`.
void MakePair(QWidget* window, int yes, int no, const QString& yesText, const QString& noText,
              kit::Rect yesPlace, kit::Rect noPlace, std::function<void()> changed = {}) {
    QRadioButton* on = MakeRadio(window, yes, yesText, yesPlace);
    QRadioButton* off = MakeRadio(window, no, noText, noPlace);
    QObject::connect(on, &QRadioButton::clicked, window, [on, off, changed] {
        // With auto-exclusion off, a click on a radio that is already checked unchecks it before
        // this handler runs. Setting it again keeps one of the two chosen: a second click on "yes"
        // leaves "yes" on.
        on->setChecked(true);
        off->setChecked(false);
        // Runs after both radios are set, so a callback that asks PairIsOn gets the new choice.
        if (changed) changed();
    });
    QObject::connect(off, &QRadioButton::clicked, window, [on, off, changed] {
        off->setChecked(true);
        on->setChecked(false);
        if (changed) changed();
    });
}

void ShowRefusal(const SettingsWindowContext& context, const QWidget& window,
                 const FieldRefusal& refusal) {
    context.services.messageBox.Show(refusal.text, Std(Tr(context, 154)), MessageBoxIcon::Warning,
                                     MessageBoxButtons::Ok);
    // Takes the user to the refused field. If the refusal's control is not a line edit, such as a
    // list, the focus stays where it was.
    if (auto* edit = Find<QLineEdit>(window, refusal.control)) edit->setFocus();
}

void Notify(const SettingsWindowContext& context, int parameter, int restartMark = 0) {
    // The callback is optional; without one the report is dropped and the window carries on.
    if (context.notify) context.notify(parameter, restartMark);
}

}  // namespace

// ---- Drive window (template 512) --------------------------------------------------------

CMountNetDriveDlg::CMountNetDriveDlg(int drive, const SettingsWindowContext& context,
                                     QWidget* parent)
    : kit::CCustomUIDlg(512, parent),
      m_drive(drive),
      m_context(context),
      m_form(drive, context.configDirectory, context.mounter, context.services.messageBox,
             context.services.languageCode, m_names,
             context.background ? *context.background : m_ownBackground) {
    using namespace drive_control;
    setFixedSize(530, 210);
    SetTitleButtonIds({0, 0, kClose});
    MakeLabel(this, kHeading, Tr(context, 300), {15, 8, 300, 26}, true);
    MakeLabel(this, kMapLabel, Tr(context, 301), {20, 44, 190, 24});
    // The callback runs on the user's clicks. It asks the pair again instead of being told the
    // choice, so one callback serves both radios.
    MakePair(this, kMapOn, kMapOff, Tr(context, 141), Tr(context, 142), {215, 44, 60, 24},
             {280, 44, 60, 24}, [this] { EnableFields(PairIsOn(*this, kMapOn)); });
    struct Row {
        int label, edit, text;
        kit::Rect labelPlace, editPlace;
    };
    const Row rows[] = {
        {kServerLabel, kServer, 302, {20, 80, 128, 24}, {148, 80, 117, 24}},
        {kShareLabel, kShare, 303, {275, 80, 105, 24}, {380, 80, 135, 24}},
        {kUserLabel, kUser, 304, {20, 112, 128, 24}, {148, 112, 117, 24}},
        {kPasswordLabel, kPassword, 305, {275, 112, 105, 24}, {380, 112, 135, 24}},
        {kLocalNameLabel, kLocalName, 306, {20, 144, 128, 24}, {148, 144, 117, 24}},
    };
    // One pass makes the label and edit of a row together, so a new field needs just a new entry,
    // besides its part in Fill, Values and EnableFields.
    for (const Row& row : rows) {
        MakeLabel(this, row.label, Tr(context, row.text), row.labelPlace);
        MakeEdit(this, row.edit, row.editPlace, 260);
    }
    // The share's password is never shown on the screen.
    Find<QLineEdit>(*this, kPassword)->setEchoMode(QLineEdit::Password);
    connect(MakeButton(this, kTest, Tr(context, 307), {380, 142, 135, 28}),
            &QAbstractButton::clicked, this, [this] { Test(); });
    connect(MakeButton(this, kSave, Tr(context, 117), {215, 176, 100, 28}),
            &QAbstractButton::clicked, this, [this] { Save(); });
    AttachControls();
    connect(TitleButton(kClose), &QAbstractButton::clicked, this, [this] { reject(); });
    // Comes last because Fill finds the controls by number and skips those that do not exist yet.
    Fill(m_form.Load());
}

void CMountNetDriveDlg::Fill(const NetDriveFormValues& values) {
    using namespace drive_control;
    SetPair(*this, kMapOn, kMapOff, values.mount);
    SetText(*this, kServer, values.serviceName);
    SetText(*this, kShare, values.shareName);
    SetText(*this, kUser, values.userName);
    SetText(*this, kPassword, values.password);
    SetText(*this, kLocalName, values.localName);
    // SetPair runs no click handler, so the fields have to be brought in line with the mount flag
    // here.
    EnableFields(values.mount);
}

void CMountNetDriveDlg::EnableFields(bool mount) {
    using namespace drive_control;
    // The pair and the save button are left out on purpose of use: with mapping off the user must
    // still be able to switch it on again or save the off state.
    for (int id : {kServer, kShare, kUser, kPassword, kLocalName, kTest}) {
        if (auto* control = findChild<QWidget*>(QString::number(id))) control->setEnabled(mount);
    }
}

NetDriveFormValues CMountNetDriveDlg::Values() const {
    using namespace drive_control;
    // The order must follow the members of NetDriveFormValues: mount, service, share, user,
    // password, local name. Five of the six are strings, so two swapped entries would still
    // compile and put a value in the wrong field.
    return {PairIsOn(*this, kMapOn), TextOf(*this, kServer),   TextOf(*this, kShare),
            TextOf(*this, kUser),    TextOf(*this, kPassword), TextOf(*this, kLocalName)};
}

// Wraps the bookkeeping shared by Test and Save around `step`: fetch the drive's names, lock the
// controls, run the step, and on completion hand the names back, unlock and run `then`. The step
// may finish later than this method returns, so it must call its Done; until that happens the
// window stays locked.
void CMountNetDriveDlg::WithNames(
    const std::function<void(NetDriveForm&, NetDriveForm::Done)>& step,
    std::function<void()> then) {
    // Assigned into the member, not held in a local, because m_form was given m_names when it was
    // constructed. The completion hands the same object back through setDriveNames, so the names
    // outlast this window.
    m_names = m_context.driveNames ? m_context.driveNames(m_drive) : NetDriveNames{};
    SetMapping(true);
    // Called for its effect on the form; the returned values are dropped, since the step carries
    // the ones read from the controls beforehand.
    m_form.Load();
    // The result code is ignored, so `then` follows a failed mapping just as it follows a
    // successful one.
    step(m_form, [this, then = std::move(then)](int) {
        if (m_context.setDriveNames) m_context.setDriveNames(m_drive, m_names);
        SetMapping(false);
        if (then) then();
    });
}

void CMountNetDriveDlg::SetMapping(bool mapping) {
    using namespace drive_control;
    // Test and Save also check this flag at their start, so a second run is turned away even if it
    // does not come through a disabled button.
    m_mapping = mapping;
    for (int id : {kMapOn, kMapOff, kSave}) {
        if (auto* control = findChild<QWidget*>(QString::number(id))) control->setEnabled(!mapping);
    }
    // Unlocking does not simply enable the fields: they come back only when mapping is switched
    // on. While a mapping runs they are off whatever the pair says.
    EnableFields(!mapping && PairIsOn(*this, kMapOn));
}

void CMountNetDriveDlg::Test() {
    using namespace drive_control;
    if (m_mapping || !PairIsOn(*this, kMapOn)) return;
    // Read before WithNames starts and copied into the step, so the test uses what the controls
    // held at the click.
    const NetDriveFormValues values = Values();
    WithNames([values](NetDriveForm& form, NetDriveForm::Done done) {
        form.Test(values, std::move(done));
    });
}

void CMountNetDriveDlg::Save() {
    if (m_mapping) return;
    const NetDriveFormValues values = Values();
    // Unlike Test, this also runs with the pair off, so that the off state can be saved. accept
    // follows whatever the mapping returned.
    WithNames([values](NetDriveForm& form,
                       NetDriveForm::Done done) { form.Save(values, std::move(done)); },
              [this] { accept(); });
}

// ---- Receiver windows (templates 507 and 508) --------------------------------------------

CReceiverConfigDlg::CReceiverConfigDlg(ReceiverWindow window, const SettingsWindowContext& context,
                                       QWidget* parent)
    : kit::CCustomUIDlg(window == ReceiverWindow::Basic ? 507 : 508, parent),
      m_window(window),
      m_context(context) {
    using namespace receiver_control;
    SetTitleButtonIds({0, 0, kClose});
    if (window == ReceiverWindow::Basic) {
        BuildBasic();
    } else {
        BuildAdvanced();
    }
    AttachControls();
    connect(TitleButton(kClose), &QAbstractButton::clicked, this, [this] { reject(); });
    // The configuration must know its directory before Reset loads from it. Reset also does the
    // first fill, so it has to come after the controls are built.
    m_config.initDicomConfig(context.configDirectory);
    Reset();
}

void CReceiverConfigDlg::BuildBasic() {
    using namespace receiver_control;
    setFixedSize(570, 220);
    MakeLabel(this, kBasicHeading, Tr(m_context, 157), {15, 8, 400, 26}, true);
    const auto& numbers = BasicNumberFields();
    const auto& texts = BasicTextFields();
    // One place per entry of BasicNumberFields, matched by index. The loop below is bounded by the
    // field table, not by this array, so a fifth number field needs a fifth place here.
    const kit::Rect numberPlaces[] = {
        {15, 45, 150, 26}, {280, 45, 172, 26}, {15, 80, 150, 26}, {280, 80, 172, 26}};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const kit::Rect label = numberPlaces[i];
        MakeLabel(this, 0, Tr(m_context, numbers[i].labelText), label);
        // The edit starts where its caption ends: 15 + 150 puts it at x 165 in the left column,
        // 280 + 172 at 452 in the right one.
        MakeEdit(this, numbers[i].control, {label.x + label.width, label.y, 100, 26}, 12);
    }
    const kit::Rect textPlaces[] = {{15, 115, 150, 26}, {280, 115, 172, 26}};
    // Stops at two because the third text field, the output folder, gets a wider row of its own
    // below.
    for (std::size_t i = 0; i < 2; ++i) {
        const kit::Rect label = textPlaces[i];
        MakeLabel(this, 0, Tr(m_context, texts[i].labelText), label);
        MakeEdit(this, texts[i].control, {label.x + label.width, label.y, 100, 26},
                 texts[i].maxCharacters);
    }
    MakeLabel(this, 0, Tr(m_context, texts[2].labelText), {15, 150, 150, 26});
    // Read-only, so a new path comes in through ChooseOutputFolder and its character check. Values
    // and Reset reach this edit as texts[2].control, so that table entry has to carry the number
    // kOutputFolder.
    MakeEdit(this, kOutputFolder, {165, 150, 280, 26}, texts[2].maxCharacters)->setReadOnly(true);
    connect(MakeButton(this, kChooseOutputFolder, Tr(m_context, 136), {452, 149, 100, 28}),
            &QAbstractButton::clicked, this, [this] { ChooseOutputFolder(); });
    connect(MakeButton(this, kBasicConfirm, Tr(m_context, 117), {170, 186, 100, 28}),
            &QAbstractButton::clicked, this, [this] { Confirm(); });
    connect(MakeButton(this, kBasicReset, Tr(m_context, 165), {300, 186, 100, 28}),
            &QAbstractButton::clicked, this, [this] { Reset(); });
}

void CReceiverConfigDlg::BuildAdvanced() {
    using namespace receiver_control;
    setFixedSize(860, 600);
    MakeLabel(this, kAdvancedHeading, Tr(m_context, 166), {15, 8, 500, 26}, true);
    // Running top of the left column. Number fields come first and text fields continue below
    // them, 30 pixels apart, so a field added to either table pushes the later ones down.
    int y = 48;
    for (const auto& field : AdvancedNumberFields()) {
        // A caption takes the number just below its control's, so that number must stay free in
        // the field tables.
        MakeLabel(this, field.control - 1, QString::fromUtf8(field.label), {20, y, 170, 24});
        MakeEdit(this, field.control, {190, y, 160, 24}, 12);
        y += 30;
    }
    for (const auto& field : AdvancedTextFields()) {
        MakeLabel(this, field.control - 1, QString::fromUtf8(field.label), {20, y, 170, 24});
        MakeEdit(this, field.control, {190, y, 160, 24}, field.maxCharacters);
        y += 30;
    }
    const auto& switches = AdvancedSwitchFields();
    for (std::size_t i = 0; i < switches.size(); ++i) {
        // Nine switches fill the first column and the rest go to the second. Switch 11, for
        // example, gets column 1 and row 2, which is x = 362 + 248 = 610 and top = 48 + 2 * 28 =
        // 104.
        const int column = i < 9 ? 0 : 1;
        const int x = 362 + column * 248;
        const int row = static_cast<int>(i % 9);
        const int top = 48 + row * 28;
        MakeLabel(this, switches[i].yesControl - 1, QString::fromUtf8(switches[i].label),
                  {x, top, 148, 24});
        MakePair(this, switches[i].yesControl, switches[i].noControl, "Yes", "No",
                 {x + 148, top, 50, 24}, {x + 198, top, 46, 24});
    }
    // Lists start below the nine switch rows with a gap of 14: 48 + 252 + 14 = 314.
    y = 48 + 9 * 28 + 14;
    for (const auto& field : AdvancedListFields()) {
        MakeLabel(this, field.control - 1, QString::fromUtf8(field.label), {362, y, 175, 24});
        MakeList(this, field.control, {537, y, 303, 26}, field.items);
        y += 32;
    }
    connect(MakeButton(this, kAdvancedConfirm, "OK", {310, 556, 100, 30}),
            &QAbstractButton::clicked, this, [this] { Confirm(); });
    connect(MakeButton(this, kAdvancedReset, "Reset", {450, 556, 100, 30}),
            &QAbstractButton::clicked, this, [this] { Reset(); });
}

// Appends the values in the order of the field tables. Position is the only link between a value
// and its field, so a missing control still adds an entry, empty text or -1, to keep the later
// ones aligned.
ReceiverFormValues CReceiverConfigDlg::Values() const {
    ReceiverFormValues values;
    const bool basic = m_window == ReceiverWindow::Basic;
    for (const auto& field : basic ? BasicNumberFields() : AdvancedNumberFields()) {
        values.numbers.push_back(TextOf(*this, field.control));
    }
    for (const auto& field : basic ? BasicTextFields() : AdvancedTextFields()) {
        values.texts.push_back(TextOf(*this, field.control));
    }
    // The basic window has no switches or lists; those two vectors stay empty for it.
    if (basic) return values;
    for (const auto& field : AdvancedSwitchFields()) {
        values.switches.push_back(PairIsOn(*this, field.yesControl));
    }
    for (const auto& field : AdvancedListFields()) {
        const auto* list = Find<QComboBox>(*this, field.control);
        values.lists.push_back(list ? list->currentIndex() : -1);
    }
    return values;
}

void CReceiverConfigDlg::Reset() {
    // Loads the stored configuration again, so whatever was typed since the last save is replaced
    // without a question.
    m_config.loadDicomConfig();
    const ReceiverFormValues values = LoadReceiverForm(m_window, m_config.settings());
    const bool basic = m_window == ReceiverWindow::Basic;
    const auto& numbers = basic ? BasicNumberFields() : AdvancedNumberFields();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // Values are matched to fields by index, so LoadReceiverForm must return at least one
        // value for each entry of the tables used here.
        SetText(*this, numbers[i].control, values.numbers[i]);
    }
    const auto& texts = basic ? BasicTextFields() : AdvancedTextFields();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SetText(*this, texts[i].control, values.texts[i]);
    }
    if (basic) return;
    const auto& switches = AdvancedSwitchFields();
    for (std::size_t i = 0; i < switches.size(); ++i) {
        SetPair(*this, switches[i].yesControl, switches[i].noControl, values.switches[i]);
    }
    const auto& lists = AdvancedListFields();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (auto* list = Find<QComboBox>(*this, lists[i].control)) {
            list->setCurrentIndex(values.lists[i]);
        }
    }
}

void CReceiverConfigDlg::Confirm() {
    const ReceiverFormValues values = Values();
    // The whole form is checked before anything is written. A refusal leaves the window open with
    // the entries as typed.
    if (const auto refusal = CheckReceiverForm(m_window, values, m_context.services.resources,
                                               m_context.services.languageCode)) {
        ShowRefusal(m_context, *this, *refusal);
        return;
    }
    WriteReceiverForm(m_window, values, m_config);
    // Sent after the write, so a listener that reads the configuration again finds the new values.
    // The parameter tells which of the two windows was saved.
    Notify(m_context, ReceiverSavedParameter(m_window));
    accept();
}

void CReceiverConfigDlg::ChooseOutputFolder() {
    using namespace receiver_control;
    // The picker is given the folder of the loaded configuration, not one picked a moment ago and
    // still waiting in the edit.
    const auto picked = m_context.services.filePicker.PickFolder(
        Std(Tr(m_context, 152)), m_config.settings().opt_OutputDirectory);
    // A cancelled pick keeps the present path.
    if (!picked) return;
    // A path with double-byte characters is turned down with a warning, and the edit keeps its
    // former content.
    if (HasDoubleByteCharacter(*picked)) {
        m_context.services.messageBox.Show(Std(Tr(m_context, 156)), Std(Tr(m_context, 154)),
                                           MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return;
    }
    // Changes just the edit; the configuration gets the path in Confirm, so closing or Reset
    // discards the pick.
    SetText(*this, kOutputFolder, *picked);
}

// ---- Settings window (template 505) ------------------------------------------------------

CSettingManageDlg::CSettingManageDlg(const SettingsWindowContext& context, QWidget* parent)
    : kit::CCustomUIDlg(505, parent), m_context(context) {
    using namespace settings_control;
    // The DICOMweb archive and upload pace groups stand in a column right of the template's
    // controls.
    setFixedSize(1016, 670);
    SetTitleButtonIds({0, 0, kClose});
    Build();
    AttachControls();
    connect(TitleButton(kClose), &QAbstractButton::clicked, this, [this] { CloseUnsaved(); });
    // Runs the drive window modally. True means it was closed through its Save, which accepts even
    // after a failed mapping, so it is no proof that the drive is mapped.
    openDriveWindow = [this](int drive) {
        CMountNetDriveDlg window(drive, m_context, this);
        return window.exec() == QDialog::Accepted;
    };
    openReceiverWindow = [this](ReceiverWindow which) {
        CReceiverConfigDlg window(which, m_context, this);
        window.exec();
    };
    // A negative chosenLanguage means no choice is recorded, and the language the windows run in
    // is shown instead.
    const SettingsFormValues values = LoadSettingsForm(
        context.settings,
        context.chosenLanguage >= 0 ? context.chosenLanguage : context.services.languageCode);
    // Remembers the folders as they were at opening; SaveSettings receives them beside the edited
    // values.
    m_openedFolders = values.watchFolders;
    Fill(values);
    FillDicomWeb(LoadDicomWebForm(context.settings.dicomWeb));
    FillUploadPace(LoadUploadPaceForm(context.settings));
}

// Builds the left part with fixed coordinates and then calls the two makers of the right column.
// The numbers given here are the ones Fill, Values and EnableSections look for. Several of those
// lookups use the result without a null check, so taking away a list or check box means changing
// them too.
void CSettingManageDlg::Build() {
    using namespace settings_control;
    const SettingsWindowContext& c = m_context;
    MakeLabel(this, kHeading, Tr(c, 128), {15, 8, 300, 26}, true);
    MakeLabel(this, kGeneralHeading, Tr(c, 129), {20, 42, 300, 24}, true);

    MakeLabel(this, kLanguageLabel, Tr(c, 130), {30, 72, 160, 24});
    MakeList(this, kLanguage, {190, 71, 120, 26}, {"Chinese", "English"});
    MakeLabel(this, kValidateCountLabel, Tr(c, 131), {30, 104, 160, 24});
    // Two characters are enough for the shown range of 1 to 16, but they also admit 0 or 99, so
    // the length limit does not replace the check on save.
    MakeEdit(this, kValidateCount, {190, 103, 60, 26}, 2);
    MakeLabel(this, kValidateCountRange, "1~16", {255, 104, 50, 24});
    MakeLabel(this, kUploadCountLabel, Tr(c, 132), {320, 104, 150, 24});
    MakeEdit(this, kUploadCount, {470, 103, 60, 26}, 2);
    MakeLabel(this, kUploadCountRange, "1~16", {535, 104, 50, 24});
    // The thumbnail settings stay hidden, as in the template.
    MakeLabel(this, kImageSizeLabel, Tr(c, 133), {30, 104, 160, 24})->hide();
    // Hidden edits are still filled by Fill and read by Values, which carries their stored texts
    // through a save. Without them Values would report empty texts. They lie on top of the visible
    // count row, so showing them would need new places.
    MakeEdit(this, kImageSize, {190, 103, 60, 26}, 3)->hide();
    MakeLabel(this, kImageSizeRange, "50~500", {255, 104, 60, 24})->hide();
    MakeLabel(this, kImageBufferLabel, Tr(c, 134), {320, 104, 150, 24})->hide();
    MakeEdit(this, kImageBuffer, {470, 103, 60, 26}, 3)->hide();
    MakeLabel(this, kImageBufferRange, "1~500", {535, 104, 50, 24})->hide();
    MakeLabel(this, kImageFolderLabel, Tr(c, 135), {30, 104, 160, 24})->hide();
    MakeEdit(this, kImageFolder, {190, 103, 250, 26}, 100)->hide();
    kit::CButtonST* imageFolder =
        MakeButton(this, kChooseImageFolder, Tr(c, 136), {450, 102, 100, 28});
    imageFolder->hide();
    connect(imageFolder, &QAbstractButton::clicked, this, [this] { ChooseImageFolder(); });

    MakeLabel(this, kRefreshIntervalLabel, Tr(c, 193), {320, 72, 150, 24});
    MakeList(this, kRefreshInterval, {470, 71, 110, 26}, RefreshIntervalItems());
    MakeLabel(this, kAutoLoginLabel, Tr(c, 137), {30, 136, 160, 24});
    MakeCheck(this, kAutoLogin, Tr(c, 138), {190, 136, 390, 24});
    MakeLabel(this, kStartWithDesktopLabel, Tr(c, kStartWithDesktopLabelText), {30, 168, 160, 24});
    MakeCheck(this, kStartWithDesktop, Tr(c, kStartWithDesktopText), {190, 168, 390, 24});
    MakeLabel(this, kOperatorLabel, Tr(c, 308), {30, 200, 200, 24});
    QComboBox* operators = MakeList(this, kOperator, {230, 199, 230, 26}, {});
    // The order of these items is the meaning of operatorTypeIndex: 309 is index 0, 310 is 1 and
    // 311 is 2.
    for (int id : {309, 310, 311}) operators->addItem(Tr(c, id));

    MakeSeparator(this, {20, 236, 576, 1});
    MakeLabel(this, kReceiverHeading, Tr(c, 139), {20, 244, 300, 24}, true);
    MakeLabel(this, kReceiverLabel, Tr(c, 140), {30, 276, 190, 24});
    // Both pairs of this window share EnableSections as their callback; it works out both sections
    // again whichever pair was clicked.
    MakePair(this, kReceiverOn, kReceiverOff, Tr(c, 141), Tr(c, 142), {220, 276, 60, 24},
             {285, 276, 60, 24}, [this] { EnableSections(); });
    connect(MakeButton(this, kReceiverBasic, Tr(c, 143), {340, 274, 122, 28}),
            &QAbstractButton::clicked, this, [this] { OpenReceiver(ReceiverWindow::Basic); });
    connect(MakeButton(this, kReceiverAdvanced, Tr(c, 144), {470, 274, 130, 28}),
            &QAbstractButton::clicked, this, [this] { OpenReceiver(ReceiverWindow::Advanced); });
    MakeLabel(this, kKeepFilesLabel, Tr(c, 145), {30, 308, 190, 24});
    MakeList(this, kKeepFiles, {220, 307, 130, 26}, KeepFilesItems());

    MakeSeparator(this, {20, 344, 576, 1});
    MakeLabel(this, kWatchHeading, Tr(c, 146), {20, 352, 300, 24}, true);
    MakeLabel(this, kWatchLabel, Tr(c, 147), {30, 384, 190, 24});
    MakePair(this, kWatchOn, kWatchOff, Tr(c, 141), Tr(c, 142), {220, 384, 60, 24},
             {285, 384, 60, 24}, [this] { EnableSections(); });
    MakeLabel(this, kExtensionLabel, Tr(c, 148), {30, 416, 190, 24});
    MakeEdit(this, kExtension, {220, 415, 380, 26}, 100);
    MakeLabel(this, kWatchFoldersLabel, Tr(c, 149), {30, 448, 190, 24});
    for (int number = 1; number <= 3; ++number) {
        // Rows are 32 apart: folders 1, 2 and 3 stand at 447, 479 and 511.
        const int top = 447 + (number - 1) * 32;
        // Read-only, so paths arrive through ChooseWatchFolder and the rules applied there.
        MakeEdit(this, WatchFolder(number), {220, top, 240, 26}, 500)->setReadOnly(true);
        // The caption is text 150 followed by the folder number; language code 1 puts a space
        // between them.
        const QString gap = c.services.languageCode == 1 ? " " : "";
        connect(MakeButton(this, WatchFolderButton(number),
                           Tr(c, 150) + gap + QString::number(number), {466, top - 1, 134, 28}),
                &QAbstractButton::clicked, this, [this, number] { ChooseWatchFolder(number); });
    }
    BuildDicomWeb();
    BuildUploadPace();
    connect(MakeButton(this, kSave, Tr(c, 117), {458, 630, 100, 30}), &QAbstractButton::clicked,
            this, [this] { Save(); });
}

void CSettingManageDlg::BuildDicomWeb() {
    const SettingsWindowContext& c = m_context;
    MakeSeparator(this, {616, 42, 1, 614});
    MakeLabel(this, kDicomWebHeading, Tr(c, kDicomWebHeadingText), {626, 42, 380, 24}, true);
    MakeCheck(this, kDicomWebEnabled, Tr(c, kDicomWebEnabledText), {636, 72, 370, 24});
    struct Row {
        int label, edit, text, width, maxCharacters;
    };
    // Rows follow one another 32 pixels apart from 104. The list and the two range captions below
    // are placed by hand to match, so a row inserted or moved here means changing their
    // coordinates as well.
    const Row rows[] = {
        {kDicomWebBaseUrlLabel, kDicomWebBaseUrl, kDicomWebBaseUrlText, 226, 500},
        {kDicomWebAuthLabel, 0, kDicomWebAuthText, 0, 0},
        {kDicomWebUserLabel, kDicomWebUser, kDicomWebUserText, 226, 200},
        {kDicomWebSecretLabel, kDicomWebSecret, kDicomWebSecretText, 226, 4000},
        {kDicomWebSecretFileLabel, kDicomWebSecretFile, kDicomWebSecretFileText, 226, 500},
        {kDicomWebCaFileLabel, kDicomWebCaFile, kDicomWebCaFileText, 226, 500},
        {kDicomWebMaxInstancesLabel, kDicomWebMaxInstances, kDicomWebMaxInstancesText, 80, 4},
        {kDicomWebMaxMebibytesLabel, kDicomWebMaxMebibytes, kDicomWebMaxMebibytesText, 80, 4},
    };
    int top = 104;
    for (const Row& row : rows) {
        MakeLabel(this, row.label, Tr(c, row.text), {636, top, 140, 24});
        // The authentication row has no edit, marked by 0; a list takes its place.
        if (row.edit != 0)
            MakeEdit(this, row.edit, {776, top - 1, row.width, 26}, row.maxCharacters);
        top += 32;
    }
    // Second row of the table: 104 + 32 = 136, less the 1 pixel by which the edits are raised.
    MakeList(this, kDicomWebAuth, {776, 135, 120, 26}, DicomWebAuthItems());
    // Stands beside the seventh row, 104 + 6 * 32 = 296, and 6 pixels right of its edit, which
    // ends at 776 + 80 = 856. The next caption belongs to the eighth row at 328.
    MakeLabel(this, 0, QString("1~%1").arg(DicomWebSettings::kMaxInstancesLimit),
              {862, 296, 80, 24});
    MakeLabel(this, 0, QString("1~%1").arg(kDicomWebMostMebibytes), {862, 328, 80, 24});
    // The stored secret is never shown; what is typed replaces it on save.
    QLineEdit* secret = Find<QLineEdit>(*this, kDicomWebSecret);
    secret->setEchoMode(QLineEdit::Password);
    secret->setPlaceholderText(Tr(c, kDicomWebSecretHintText));
    connect(MakeButton(this, kDicomWebTest, Tr(c, kDicomWebTestText), {776, 362, 120, 28}),
            &QAbstractButton::clicked, this, [this] { TestArchive(); });
    kit::CStaticEx* result = MakeLabel(this, kDicomWebTestResult, "", {636, 396, 366, 46});
    // Empty until the Test answers.
    result->setProperty("textless", true);
    // The answer's length is not known beforehand, so it may wrap within the fixed box of 366 by
    // 46 pixels.
    result->setWordWrap(true);
    result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CSettingManageDlg::BuildUploadPace() {
    const SettingsWindowContext& c = m_context;
    MakeSeparator(this, {626, 446, 380, 1});
    MakeLabel(this, kUploadPaceHeading, Tr(c, kUploadPaceHeadingText), {626, 452, 380, 24}, true);
    MakeLabel(this, kUploadPaceLabel, Tr(c, kUploadPaceLabelText), {636, 484, 140, 24});
    // Filled just below, in the order that gives paceIndex its meaning: target, steady, fast.
    QComboBox* pace = MakeList(this, kUploadPace, {776, 483, 226, 26}, {});
    for (int id : {kUploadPaceTargetText, kUploadPaceSteadyText, kUploadPaceFastText})
        pace->addItem(Tr(c, id));
    // This array and the three after it are parallel: index 0 is days, 1 from, 2 to and 3 the
    // rate. FillUploadPace and UploadPaceValues rely on the same column order.
    const kit::Rect columns[] = {
        {636, 516, 100, 22}, {742, 516, 64, 22}, {812, 516, 64, 22}, {882, 516, 80, 22}};
    const int headings[] = {kUploadCapDaysHeading, kUploadCapFromHeading, kUploadCapToHeading,
                            kUploadCapRateHeading};
    const int texts[] = {kUploadCapDaysText, kUploadCapFromText, kUploadCapToText,
                         kUploadCapRateText};
    const int widths[] = {40, 5, 5, 11};
    // No examples in the edits: a greyed example reads like a cap in force.
    const QString hint = Tr(c, kUploadCapHintText);
    for (int column = 0; column < 4; ++column) {
        MakeLabel(this, headings[column], Tr(c, texts[column]), columns[column])->setToolTip(hint);
        for (int row = 0; row < kUploadCapRows; ++row) {
            kit::Rect place = columns[column];
            // The first row of edits starts at 540, just under the captions that end at 516 + 22 =
            // 538; the second is at 570.
            place.y = 540 + 30 * row;
            place.height = 26;
            MakeEdit(this, UploadCapControl(row, column), place, widths[column])->setToolTip(hint);
        }
    }
}

void CSettingManageDlg::FillUploadPace(const UploadPaceFormValues& values) {
    Find<QComboBox>(*this, kUploadPace)->setCurrentIndex(values.paceIndex);
    for (int row = 0; row < kUploadCapRows; ++row) {
        const UploadCapRow& cap = values.rows[row];
        // Lists the members in column order, so the inner loop can address them by the column
        // number used when the edits were built.
        const std::string* texts[] = {&cap.days, &cap.from, &cap.to, &cap.megabits};
        for (int column = 0; column < 4; ++column)
            SetText(*this, UploadCapControl(row, column), *texts[column]);
    }
    // These rules have no controls here. They are kept aside and handed back by UploadPaceValues,
    // so that a save does not lose them.
    m_keptRateRules = values.keptRules;
}

UploadPaceFormValues CSettingManageDlg::UploadPaceValues() const {
    UploadPaceFormValues values;
    values.paceIndex = Find<QComboBox>(*this, kUploadPace)->currentIndex();
    for (int row = 0; row < kUploadCapRows; ++row) {
        UploadCapRow& cap = values.rows[row];
        // The same column order as in FillUploadPace, this time as pointers to write through. A
        // different order would move texts between columns on an unchanged save.
        std::string* texts[] = {&cap.days, &cap.from, &cap.to, &cap.megabits};
        for (int column = 0; column < 4; ++column)
            *texts[column] = TextOf(*this, UploadCapControl(row, column));
    }
    values.keptRules = m_keptRateRules;
    return values;
}

void CSettingManageDlg::FillDicomWeb(const DicomWebFormValues& values) {
    Find<QCheckBox>(*this, kDicomWebEnabled)->setChecked(values.enabled);
    SetText(*this, kDicomWebBaseUrl, values.baseUrl);
    Find<QComboBox>(*this, kDicomWebAuth)->setCurrentIndex(values.authIndex);
    SetText(*this, kDicomWebUser, values.user);
    SetText(*this, kDicomWebSecretFile, values.secretFile);
    SetText(*this, kDicomWebCaFile, values.caFile);
    SetText(*this, kDicomWebMaxInstances, values.maxInstances);
    SetText(*this, kDicomWebMaxMebibytes, values.maxMebibytes);
    // Long paths and addresses show their start, where they differ most.
    for (int id : {kDicomWebBaseUrl, kDicomWebSecretFile, kDicomWebCaFile}) {
        Find<QLineEdit>(*this, id)->setCursorPosition(0);
    }
}

DicomWebFormValues CSettingManageDlg::DicomWebValues() const {
    DicomWebFormValues values;
    values.enabled = Find<QCheckBox>(*this, kDicomWebEnabled)->isChecked();
    values.baseUrl = TextOf(*this, kDicomWebBaseUrl);
    values.authIndex = Find<QComboBox>(*this, kDicomWebAuth)->currentIndex();
    values.user = TextOf(*this, kDicomWebUser);
    // Empty unless something was typed, because FillDicomWeb does not put a stored secret into the
    // edit.
    values.secret = TextOf(*this, kDicomWebSecret);
    values.secretFile = TextOf(*this, kDicomWebSecretFile);
    values.caFile = TextOf(*this, kDicomWebCaFile);
    values.maxInstances = TextOf(*this, kDicomWebMaxInstances);
    values.maxMebibytes = TextOf(*this, kDicomWebMaxMebibytes);
    return values;
}

// Tries the archive with the values now on the screen, without saving them. The probe runs as
// background work, and its answer goes to the result label.
void CSettingManageDlg::TestArchive() {
    const DicomWebFormValues values = DicomWebValues();
    const DicomWebSettings settings =
        DicomWebSettingsFromForm(values, m_context.settings.dicomWeb, m_context.configDirectory);
    QWidget* button = Find<QWidget>(*this, kDicomWebTest);
    kit::CStaticEx* label = Find<kit::CStaticEx>(*this, kDicomWebTestResult);
    // Keeps a second probe from starting while one runs; the completion enables the button again.
    button->setEnabled(false);
    label->setText(Qt8(DicomWebTestingText(m_context.services.resources)));
    // Shared by the two callbacks below: the work fills it and the completion reads it. Neither
    // can own it alone, since the work may end after this method has returned.
    auto probe = std::make_shared<ArchiveProbe>();
    BackgroundWork& background = m_context.background ? *m_context.background : m_ownBackground;
    const AppLog& log = m_context.log;
    // The work takes copies of the settings and the secret and touches no widget, so edits made
    // meanwhile do not affect it. The log is held by reference and must outlive the probe.
    background.Run([probe, settings, secret = values.secret,
                    &log] { *probe = ProbeDicomWebArchive(settings, secret, log); },
                   [this, probe, button, label] {
                       // Uses the window's widgets, so the completion has to run on the
                       // user-interface thread while the window still exists.
                       label->setText(Qt8(DicomWebProbeText(*probe, m_context.services.resources)));
                       button->setEnabled(true);
                   });
}

void CSettingManageDlg::Fill(const SettingsFormValues& values) {
    using namespace settings_control;
    Find<QComboBox>(*this, kLanguage)->setCurrentIndex(values.language);
    SetText(*this, kValidateCount, values.validateMaxTaskCount);
    SetText(*this, kUploadCount, values.maxTaskCount);
    SetText(*this, kImageSize, values.dicomImageXV);
    SetText(*this, kImageBuffer, values.dicomImageBuffer);
    SetText(*this, kImageFolder, values.dicomImagePath);
    Find<QCheckBox>(*this, kAutoLogin)->setChecked(values.autoLogin);
    Find<QCheckBox>(*this, kStartWithDesktop)->setChecked(values.startWithDesktop);
    Find<QComboBox>(*this, kOperator)->setCurrentIndex(values.operatorTypeIndex);
    Find<QComboBox>(*this, kRefreshInterval)->setCurrentIndex(values.refreshIndex);
    SetPair(*this, kReceiverOn, kReceiverOff, values.receiverOn);
    Find<QComboBox>(*this, kKeepFiles)->setCurrentIndex(values.keepFilesIndex);
    SetPair(*this, kWatchOn, kWatchOff, values.watchOn);
    SetText(*this, kExtension, values.fileNameExtension);
    // Control numbers count folders from 1, while the array counts from 0.
    SetText(*this, WatchFolder(1), values.watchFolders[0]);
    SetText(*this, WatchFolder(2), values.watchFolders[1]);
    SetText(*this, WatchFolder(3), values.watchFolders[2]);
    // Setting the pairs by code triggers no click, so the sections are enabled or disabled here to
    // match the filled values.
    EnableSections();
}

void CSettingManageDlg::EnableSections() {
    using namespace settings_control;
    const auto enable = [this](const std::vector<int>& controls, bool on) {
        for (int id : controls) {
            // Numbers in the section lists that have no control in this window are skipped.
            if (auto* control = findChild<QWidget*>(QString::number(id))) control->setEnabled(on);
        }
    };
    enable(ReceiverSectionControls(), PairIsOn(*this, kReceiverOn));
    enable(WatchSectionControls(), PairIsOn(*this, kWatchOn));
}

// Reads hidden and disabled controls too, so a section that is switched off keeps its texts and
// choices through a save.
SettingsFormValues CSettingManageDlg::Values() const {
    using namespace settings_control;
    SettingsFormValues values;
    values.language = Find<QComboBox>(*this, kLanguage)->currentIndex();
    values.validateMaxTaskCount = TextOf(*this, kValidateCount);
    values.maxTaskCount = TextOf(*this, kUploadCount);
    values.dicomImageXV = TextOf(*this, kImageSize);
    values.dicomImageBuffer = TextOf(*this, kImageBuffer);
    values.dicomImagePath = TextOf(*this, kImageFolder);
    values.autoLogin = Find<QCheckBox>(*this, kAutoLogin)->isChecked();
    values.startWithDesktop = Find<QCheckBox>(*this, kStartWithDesktop)->isChecked();
    values.operatorTypeIndex = Find<QComboBox>(*this, kOperator)->currentIndex();
    values.refreshIndex = Find<QComboBox>(*this, kRefreshInterval)->currentIndex();
    values.receiverOn = PairIsOn(*this, kReceiverOn);
    values.keepFilesIndex = Find<QComboBox>(*this, kKeepFiles)->currentIndex();
    values.watchOn = PairIsOn(*this, kWatchOn);
    values.fileNameExtension = TextOf(*this, kExtension);
    values.watchFolders = {TextOf(*this, WatchFolder(1)), TextOf(*this, WatchFolder(2)),
                           TextOf(*this, WatchFolder(3))};
    return values;
}

// Checks the general, archive and upload pace forms in that order and writes only after the third
// has passed. A refusal in the last one therefore leaves the settings of the first two unwritten
// as well. After the writes it reports the save and closes.
void CSettingManageDlg::Save() {
    const SettingsFormValues values = Values();
    if (const auto refusal = CheckSettingsForm(values, m_context.services.resources,
                                               m_context.services.languageCode)) {
        ShowRefusal(m_context, *this, *refusal);
        return;
    }
    const DicomWebFormValues archive = DicomWebValues();
    // Built from the form on top of the stored archive settings. The same object is checked and
    // later saved, so what is written is what was checked.
    const DicomWebSettings archiveSettings =
        DicomWebSettingsFromForm(archive, m_context.settings.dicomWeb, m_context.configDirectory);
    if (const auto refusal =
            CheckDicomWebForm(archive, archiveSettings, m_context.services.resources,
                              m_context.services.languageCode)) {
        ShowRefusal(m_context, *this, *refusal);
        return;
    }
    const UploadPaceFormValues pace = UploadPaceValues();
    if (const auto refusal = CheckUploadPaceForm(pace, m_context.services.resources)) {
        ShowRefusal(m_context, *this, *refusal);
        return;
    }
    const SettingsSaveResult result =
        SaveSettings(values, m_openedFolders, m_context.settings, m_context.services.resources,
                     m_context.services.messageBox, m_context.effects);
    // SaveSettings can still decline after the checks. The window then stays open, the archive and
    // pace forms are not written and no report is sent.
    if (!result.saved) return;
    // The rest is saved by now and the main window must reload it, so a file that could not be
    // written is only told in a box.
    bool targetChanged = false;
    SaveDicomWebForm(archiveSettings, archive.secret, m_context.settings,
                     m_context.services.resources, m_context.services.messageBox, &targetChanged);
    if (!SaveUploadPaceForm(pace, m_context.settings)) {
        m_context.services.messageBox.Show(Std(Tr(m_context, kUploadPaceNotWrittenText)),
                                           Std(Tr(m_context, 154)), MessageBoxIcon::Warning,
                                           MessageBoxButtons::Ok);
    }
    // Must be set before accept, which ends in done: with the flag still false, done would report
    // kSettingsClosed right after kSettingsSaved.
    m_reported = true;
    // A changed archive target sends restart mark 1 in place of the one SaveSettings returned.
    Notify(m_context, kSettingsSaved, targetChanged ? 1 : result.restartMark);
    accept();
}

void CSettingManageDlg::CloseUnsaved() {
    // The report of an unsaved close is sent by done, which reject leads to.
    reject();
}

// Both accept and reject end here, which makes it the one place to report a close without a save.
// The flag is raised before the callback, so a nested call cannot report twice, and the listener
// hears of the close before the base class ends the dialog.
void CSettingManageDlg::done(int result) {
    if (!m_reported) {
        m_reported = true;
        Notify(m_context, kSettingsClosed);
    }
    kit::CCustomUIDlg::done(result);
}

void CSettingManageDlg::ChooseWatchFolder(int number) {
    const int edit = settings_control::WatchFolder(number);
    // A local that the callback below holds by reference; this works because the choice is made
    // within this call.
    CNetDriveConfig drives;
    drives.setConfigPath(m_context.configDirectory);
    const WatchFolderChoice choice{openDriveWindow,
                                   [&drives](int drive) {
                                       // Read again at each question, because the drive window
                                       // opened during the same choice may just have saved a
                                       // different state.
                                       drives.loadNetDriveConfig();
                                       return drives.isMountNetDrive(drive);
                                   },
                                   m_context.isOnMappedDrive,
                                   m_context.services.filePicker,
                                   m_context.services.messageBox,
                                   m_context.services.resources,
                                   m_context.services.languageCode};
    // No result leaves the edit unchanged. A picked folder stays in the edit until Save stores it.
    if (const auto picked = choice.Choose(number, TextOf(*this, edit)))
        SetText(*this, edit, *picked);
}

void CSettingManageDlg::ChooseImageFolder() {
    using namespace settings_control;
    // The `ui::` is needed: inside this class the plain name means this very method, which hides
    // the free function.
    if (const auto picked =
            ui::ChooseImageFolder(m_context.services.filePicker, m_context.services.messageBox,
                                  m_context.services.resources, TextOf(*this, kImageFolder))) {
        SetText(*this, kImageFolder, *picked);
    }
}

void CSettingManageDlg::OpenReceiver(ReceiverWindow window) {
    using namespace settings_control;
    // With the receiver switched off there is nothing to set up, so the request is ignored even if
    // it does not come from a disabled button.
    if (!PairIsOn(*this, kReceiverOn)) return;
    // The advanced window needs the administrator gate to agree first. Without a gate function it
    // stays shut, while the basic window opens with no gate.
    if (window == ReceiverWindow::Advanced &&
        !(m_context.administratorGate && m_context.administratorGate(this))) {
        return;
    }
    if (openReceiverWindow) openReceiverWindow(window);
}

}  // namespace tavrinel::ui
