/*
 * Joins each receiver setting to its control, its limits, the member it is read from and the
 * setter that writes it, one table row per setting, so that the same loops load, check and write
 * both windows. The windows differ only in the tables picked for them. The form values carry no
 * ids: entry i belongs to row i, so whoever fills them must keep the row order. CheckReceiverForm
 * has to pass before WriteReceiverForm, which skips a bad number without a word and does not test
 * text lengths.
 */
#include "tavrinel/ui/logic/ReceiverForms.h"

namespace tavrinel::ui {
namespace {

using S = DicomSCPSettings;
using C = CDicomConfig;

// The position of an item is the number that gets stored: the row for this list has offset 0, so
// choosing "EGL_withGL" writes 2. Moving or inserting an item would change what stored settings
// select. The same holds for the four lists below.
const std::vector<const char*> kGroupLength = {"EGL_noChange", "EGL_withoutGL", "EGL_withGL",
                                               "EGL_recalcGL"};
const std::vector<const char*> kSequenceType = {"EET_ExplicitLength", "EET_UndefinedLength"};
const std::vector<const char*> kPaddingType = {"EPD_noChange", "EPD_withoutPadding",
                                               "EPD_withPadding"};
const std::vector<const char*> kSortStudyMode = {"ESM_None", "ESM_Timestamp",
                                                 "ESM_StudyInstanceUID", "ESM_PatientName"};
const std::vector<const char*> kBlockMode = {"DIMSE_BLOCKING", "DIMSE_NONBLOCKING"};

bool IsBasic(ReceiverWindow window) {
    return window == ReceiverWindow::Basic;
}
const std::vector<ReceiverNumberField>& Numbers(ReceiverWindow window) {
    return IsBasic(window) ? BasicNumberFields() : AdvancedNumberFields();
}
const std::vector<ReceiverTextField>& Texts(ReceiverWindow window) {
    return IsBasic(window) ? BasicTextFields() : AdvancedTextFields();
}
// The basic window has no switches. The empty vector is static because a reference to it is
// returned, which a local one would not survive.
const std::vector<ReceiverSwitchField>& Switches(ReceiverWindow window) {
    static const std::vector<ReceiverSwitchField> none;
    return IsBasic(window) ? none : AdvancedSwitchFields();
}
const std::vector<ReceiverListField>& Lists(ReceiverWindow window) {
    static const std::vector<ReceiverListField> none;
    return IsBasic(window) ? none : AdvancedListFields();
}

}  // namespace

// Both transfer syntax rows use this list with an offset of -1, so the first item stands for -1
// and "EXS_RLELossless", at index 23, for 22. The order is therefore part of the stored format,
// and a new item belongs at the end.
const std::vector<const char*>& TransferSyntaxItems() {
    static const std::vector<const char*> items = {
        "EXS_Unknown",
        "EXS_LittleEndianImplicit",
        "EXS_BigEndianImplicit",
        "EXS_LittleEndianExplicit",
        "EXS_BigEndianExplicit",
        "EXS_JPEGProcess1",
        "EXS_JPEGProcess2_4",
        "EXS_JPEGProcess3_5",
        "EXS_JPEGProcess6_8",
        "EXS_JPEGProcess7_9",
        "EXS_JPEGProcess10_12",
        "EXS_JPEGProcess11_13",
        "EXS_JPEGProcess14",
        "EXS_JPEGProcess15",
        "EXS_JPEGProcess16_18",
        "EXS_JPEGProcess17_19",
        "EXS_JPEGProcess20_22",
        "EXS_JPEGProcess21_23",
        "EXS_JPEGProcess24_26",
        "EXS_JPEGProcess25_27",
        "EXS_JPEGProcess28",
        "EXS_JPEGProcess29",
        "EXS_JPEGProcess14SV1",
        "EXS_RLELossless",
        "EXS_DeflatedLittleEndianExplicit",
        "EXS_JPEGLSLossless",
        "EXS_JPEGLSLossy",
        "EXS_JPEG2000LosslessOnly",
        "EXS_JPEG2000",
        "EXS_JPEG2000MulticomponentLosslessOnly",
        "EXS_JPEG2000Multicomponent",
        "EXS_JPIPReferenced",
        "EXS_JPIPReferencedDeflate",
        "EXS_MPEG2MainProfileAtMainLevel",
        "EXS_MPEG2MainProfileAtHighLevel",
        "EXS_MPEG4HighProfileLevel4_1",
        "EXS_MPEG4BDcompatibleHighProfileLevel4_1",
        "EXS_MPEG4HighProfileLevel4_2_For2DVideo",
        "EXS_MPEG4HighProfileLevel4_2_For3DVideo",
        "EXS_MPEG4StereoHighProfileLevel4_2",
        "EXS_HEVCMainProfileLevel5_1",
        "EXS_HEVCMain10ProfileLevel5_1",
    };
    return items;
}

// A row holds the control, the string id of its label, the label used when that string is empty,
// the lowest and highest value, the settings member and the setter. Member and setter must name
// the same setting; the compiler accepts a mismatched pair of the same types.
const std::vector<ReceiverNumberField>& BasicNumberFields() {
    static const std::vector<ReceiverNumberField> fields = {
        {1035, 158, "端口：", 0, 65535, &S::opt_port, &C::setPort},
        {1040, 159, "数据超时时间：", 0, 100000, &S::opt_Dimse_Timeout, &C::setDimseTimeout},
        {1039, 160, "网络超时时间：", 0, 100000, &S::opt_Acse_Timeout, &C::setAcseTimeout},
        {1038, 161, "通讯超时时间：", 0, 100000, &S::opt_Socket_Timeout, &C::setSocketTimeout},
    };
    return fields;
}

// The number after the label is the limit in characters that CheckReceiverForm applies: with 5 for
// the extension, "dcm" passes and "dicom2" is refused.
const std::vector<ReceiverTextField>& BasicTextFields() {
    static const std::vector<ReceiverTextField> fields = {
        {1036, 162, "文件后缀名：", 5, &S::opt_FileNameExtension, &C::setFileNameExtension},
        {1037, 163, "应用程序标题：", 60, &S::opt_RespondingAETitle, &C::setRespondingAETitle},
        {receiver_control::kOutputFolder, 164, "输出文件路径：", 260, &S::opt_OutputDirectory,
         &C::setOutputDirectory},
    };
    return fields;
}

// A label id of 0 means there is no string to load, so the refusal message uses the label written
// here. The end-of-study time-out is the one number whose range starts at -1 instead of 0.
const std::vector<ReceiverNumberField>& AdvancedNumberFields() {
    static const std::vector<ReceiverNumberField> fields = {
        {1055, 0, "EndOfStudyTimeOut：", -1, 1000000, &S::opt_EndOfStudyTimeout,
         &C::setEndOfStudyTimeout},
        {1057, 0, "SleepAfter：", 0, 10000000, &S::opt_SleepAfter, &C::setSleepAfter},
        {1059, 0, "SleepDuring：", 0, 1000000, &S::opt_SleepDuring, &C::setSleepDuring},
        {1061, 0, "MaxPDU：", 0, 1000000, &S::opt_MaxPDU, &C::setMaxPDU},
        {1063, 0, "FilePad：", 0, 1000000, &S::opt_FilePad, &C::setFilePad},
        {1065, 0, "ItemPad：", 0, 1000000, &S::opt_ItemPad, &C::setItemPad},
        {1067, 0, "CompressionLevel：", 0, 1000000, &S::opt_comPressionLevel,
         &C::setComPressionLevel},
    };
    return fields;
}

const std::vector<ReceiverTextField>& AdvancedTextFields() {
    static const std::vector<ReceiverTextField> fields = {
        {1069, 0, "SortStudyDirPrefix：", 10, &S::opt_SortStudyDirPreix, &C::setSortStudyDirPreix},
        {1071, 0, "ExecOnReception：", 30, &S::opt_execOnReception, &C::setExecOnReception},
        {1073, 0, "ExecOnEndOfStudy：", 30, &S::opt_execOnEndOfStudy, &C::setExecOnEndOfStudy},
        {1075, 0, "ConfigFile：", 50, &S::opt_configFile, &C::setConfigFile},
        {1077, 0, "ProfileName：", 50, &S::opt_profileName, &C::setProfileName},
    };
    return fields;
}

// Each row has two control numbers for one bool. Row order, not control number, sets the place in
// the values: ForkedChild (1130) is at index 16 and ExecSync (1127) follows at 17.
const std::vector<ReceiverSwitchField>& AdvancedSwitchFields() {
    static const std::vector<ReceiverSwitchField> fields = {
        {1079, 1080, "UniqueFileNames", &S::opt_UniqueFileNames, &C::setUniqueFileNames},
        {1082, 1083, "TimeNames", &S::opt_TimeNames, &C::setTimeNames},
        {1085, 1086, "RefuseAssociation", &S::opt_RefuseAssociation, &C::setRefuseAssociation},
        {1088, 1089, "UseMetaHeader", &S::opt_UseMetaheader, &C::setUseMetaheader},
        {1091, 1092, "AcceptAllXfers", &S::opt_AcceptAllXFers, &C::setAcceptAllXFers},
        {1094, 1095, "RejWithoutImpleUID", &S::opt_RejectWithoutImplementationUID,
         &C::setRejectWithoutImplementationUID},
        {1097, 1098, "BitPreserving", &S::opt_bitPreserving, &C::setBitPreserving},
        {1100, 1101, "Ignore", &S::opt_ignore, &C::setIgnore},
        {1103, 1104, "AbortDuringStore", &S::opt_AbortDuringStore, &C::setAbortDuringStore},
        {1106, 1107, "AbortAfterStore", &S::opt_AbortAfterStore, &C::setAbortAfterStore},
        {1109, 1110, "Promiscuous", &S::opt_promiscuous, &C::setPromiscuous},
        {1112, 1113, "CorrectUIDPadding", &S::opt_correctUIDPadding, &C::setCorrectUIDPadding},
        {1115, 1116, "InetdMode", &S::opt_inetd_mode, &C::setInetdMode},
        {1118, 1119, "SecureConnection", &S::opt_SecureConnection, &C::setSecureConnection},
        {1121, 1122, "RenameOnEndOfStu", &S::opt_RenameOnEndOfStudy, &C::setRenameOnEndOfStudy},
        {1124, 1125, "ForkMode", &S::opt_forkMode, &C::setForkMode},
        {1130, 1131, "ForkedChild", &S::opt_forkedChild, &C::setForkedChild},
        {1127, 1128, "ExecSync", &S::opt_execSync, &C::setExecSync},
    };
    return fields;
}

// The number after the items is the offset between list index and stored value: stored = index +
// offset. Loading subtracts it and writing adds it back, so both directions stay inverse as long
// as they share this row.
const std::vector<ReceiverListField>& AdvancedListFields() {
    static const std::vector<ReceiverListField> fields = {
        {1133, "NetWorkTransferSyntax", TransferSyntaxItems(), -1, &S::opt_NetWorkTransferSyntax,
         &C::setNetWorkTransferSyntax},
        {1135, "WriteTransferSyntax", TransferSyntaxItems(), -1, &S::opt_WriteTransferSyntax,
         &C::setWriteTransferSyntax},
        {1137, "GroupLength", kGroupLength, 0, &S::opt_GroupLength, &C::setGroupLength},
        {1139, "SequenceType", kSequenceType, 0, &S::opt_SequenceType, &C::setSequenceType},
        {1141, "PaddingType", kPaddingType, 0, &S::opt_PaddingType, &C::setPaddingType},
        {1143, "SortStudyMode", kSortStudyMode, 0, &S::opt_SortStudyMode, &C::setSortStudyMode},
        {1145, "BlockMode", kBlockMode, 0, &S::opt_BlockMode, &C::setBlockMode},
    };
    return fields;
}

ReceiverFormValues LoadReceiverForm(ReceiverWindow window, const DicomSCPSettings& settings) {
    ReceiverFormValues values;
    for (const auto& field : Numbers(window)) {
        // The stored number is shown as it is, even outside the row's range; CheckReceiverForm
        // then refuses the form until it is corrected.
        values.numbers.push_back(std::to_string(settings.*field.value));
    }
    for (const auto& field : Texts(window)) values.texts.push_back(settings.*field.value);
    for (const auto& field : Switches(window)) values.switches.push_back(settings.*field.value);
    for (const auto& field : Lists(window)) {
        // A stored value the list does not offer selects nothing (-1).
        const int index = settings.*field.value - field.offset;
        const bool offered = index >= 0 && index < static_cast<int>(field.items.size());
        values.lists.push_back(offered ? index : -1);
    }
    return values;
}

// Reports only the first field that fails, numbers before texts and each in row order; an empty
// result means the form may be written. Switches and lists are not checked, since they have no
// range or length to exceed.
std::optional<FieldRefusal> CheckReceiverForm(ReceiverWindow window,
                                              const ReceiverFormValues& values,
                                              const StringSource& texts, int languageCode) {
    // Falls back to the row's own label both for id 0 and when the string source gives an empty
    // text, so the message always has the name the table provides.
    const auto label = [&texts](int id, const char* fallback) {
        const std::string text = id != 0 ? texts.LoadString(id) : std::string();
        return text.empty() ? std::string(fallback) : text;
    };
    const auto& numbers = Numbers(window);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto& field = numbers[i];
        // A value missing from the form is refused like a bad one. The size test has to come
        // first, as it also keeps the index within the vector.
        if (i >= values.numbers.size() ||
            !NumberInRange(values.numbers[i], field.low, field.high)) {
            return RangeRefusal(field.control, label(field.labelText, field.label), field.low,
                                field.high, languageCode);
        }
    }
    const auto& edits = Texts(window);
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const auto& field = edits[i];
        if (i >= values.texts.size() ||
            CharacterCount(values.texts[i]) > static_cast<std::size_t>(field.maxCharacters)) {
            return LengthRefusal(field.control, label(field.labelText, field.label),
                                 field.maxCharacters, languageCode);
        }
    }
    return std::nullopt;
}

bool WriteReceiverForm(ReceiverWindow window, const ReceiverFormValues& values,
                       CDicomConfig& config) {
    bool written = true;
    const auto& numbers = Numbers(window);
    // Stops at the shorter of table and values, so a setting the form has no entry for keeps its
    // stored value. This differs from the check, which refuses such a form.
    for (std::size_t i = 0; i < numbers.size() && i < values.numbers.size(); ++i) {
        // The form holds text, so the number is parsed again with the same limits. One that fails
        // is left out and does not turn the result false.
        const auto number = NumberInRange(values.numbers[i], numbers[i].low, numbers[i].high);
        // The setter stands before the && so that it runs even after an earlier failure; the other
        // way round, one failed write would skip all later ones. If the port cannot be written,
        // the three time-outs are still tried and the result is false.
        if (number) written = (config.*numbers[i].write)(*number) && written;
    }
    const auto& texts = Texts(window);
    for (std::size_t i = 0; i < texts.size() && i < values.texts.size(); ++i) {
        written = (config.*texts[i].write)(values.texts[i]) && written;
    }
    const auto& switches = Switches(window);
    for (std::size_t i = 0; i < switches.size() && i < values.switches.size(); ++i) {
        written = (config.*switches[i].write)(values.switches[i]) && written;
    }
    const auto& lists = Lists(window);
    for (std::size_t i = 0; i < lists.size() && i < values.lists.size(); ++i) {
        // A list with nothing selected keeps its stored value.
        if (values.lists[i] < 0) continue;
        // Undoes the subtraction made on loading: index 0 of a transfer syntax list writes -1,
        // while index 0 of GroupLength writes 0.
        written = (config.*lists[i].write)(values.lists[i] + lists[i].offset) && written;
    }
    // False means at least one setter failed, though others may have written their values. True
    // also comes back when there was nothing to write.
    return written;
}

}  // namespace tavrinel::ui
