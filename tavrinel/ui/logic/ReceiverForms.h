#pragma once

// The logic of the two receiver windows: the basic one (port, time-outs, extension, title,
// output folder) and the advanced one (every other option). Each shows what DicomConfig.ini
// holds, checks its edits, and writes every value it shows in a fixed order when confirmed.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tavrinel/config/DicomConfig.h"
#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/ui/logic/FormRules.h"
#include "tavrinel/ui/logic/SettingsMessage.h"

namespace tavrinel::ui {

// Control numbers of the receiver windows other than their fields' (those are in the field
// tables, BasicNumberFields() and the others).
namespace receiver_control {
inline constexpr int kClose = 2;  // title button; the templates do not number it
inline constexpr int kBasicHeading = 1034;
inline constexpr int kOutputFolder = 1041;  // the basic window's last text field
inline constexpr int kChooseOutputFolder = 1042;
inline constexpr int kBasicConfirm = 1050;
inline constexpr int kBasicReset = 1051;
inline constexpr int kAdvancedHeading = 1053;
inline constexpr int kAdvancedConfirm = 1146;
inline constexpr int kAdvancedReset = 1147;
}  // namespace receiver_control

// A number edit: its control, label and range, the option it shows and its writer.
struct ReceiverNumberField {
    int control;
    int labelText;      // string resource of the label; 0: the label is the option's name
    const char* label;  // the option's name, or the template's text
    int low;
    int high;
    int DicomSCPSettings::*value;
    bool (CDicomConfig::*write)(int);
};

// A text edit with its most characters.
struct ReceiverTextField {
    int control;
    int labelText;
    const char* label;
    int maxCharacters;
    std::string DicomSCPSettings::*value;
    bool (CDicomConfig::*write)(const std::string&);
};

// A "Yes"/"No" radio pair.
struct ReceiverSwitchField {
    int yesControl;
    int noControl;
    const char* label;
    bool DicomSCPSettings::*value;
    bool (CDicomConfig::*write)(bool);
};

// A drop list: its items are the toolkit's enumeration names; the stored value is the index
// plus `offset` (-1 for the transfer syntaxes, whose first item is "EXS_Unknown").
struct ReceiverListField {
    int control;
    const char* label;
    const std::vector<const char*>& items;
    int offset;
    int DicomSCPSettings::*value;
    bool (CDicomConfig::*write)(int);
};

// The fields of the basic window, in the order it writes them.
const std::vector<ReceiverNumberField>& BasicNumberFields();  // port, three time-outs
const std::vector<ReceiverTextField>& BasicTextFields();      // extension, title, output folder

// The fields of the advanced window, in the order it writes them.
const std::vector<ReceiverNumberField>& AdvancedNumberFields();
const std::vector<ReceiverTextField>& AdvancedTextFields();
const std::vector<ReceiverSwitchField>& AdvancedSwitchFields();
const std::vector<ReceiverListField>& AdvancedListFields();

const std::vector<const char*>& TransferSyntaxItems();

// What one window's controls hold: edit texts by field, switches, list indexes.
struct ReceiverFormValues {
    std::vector<std::string> numbers;
    std::vector<std::string> texts;
    std::vector<bool> switches;
    std::vector<int> lists;
};

enum class ReceiverWindow { Basic, Advanced };

// The controls' values for what `settings` holds (the reset step).
ReceiverFormValues LoadReceiverForm(ReceiverWindow window, const DicomSCPSettings& settings);
// The first edit that cannot be saved, with its message naming the field by its label in the
// window's language; nullopt when all can.
std::optional<FieldRefusal> CheckReceiverForm(ReceiverWindow window,
                                              const ReceiverFormValues& values,
                                              const StringSource& texts, int languageCode);
// Writes every value in the window's order; call after CheckReceiverForm found nothing. False
// when a write failed (each failure is logged by the writer).
bool WriteReceiverForm(ReceiverWindow window, const ReceiverFormValues& values,
                       CDicomConfig& config);

// The main window's settings message parameter after a confirm.
inline int ReceiverSavedParameter(ReceiverWindow window) {
    return window == ReceiverWindow::Basic ? kBasicReceiverSaved : kAdvancedReceiverSaved;
}

}  // namespace tavrinel::ui
