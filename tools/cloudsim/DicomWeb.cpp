/*
 * Reads the identifying UIDs out of a DICOM file on disk and forms the DICOM JSON attributes that
 * store and query replies are built from. DicomText quotes its value and passes it to
 * DicomAttribute, which inserts values as finished JSON.
 */
#include "DicomWeb.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include "FormCodec.h"

namespace cloudsim {

namespace {

// Values longer than this stay on disk while the UIDs are read: pixel data is never loaded.
constexpr Uint32 kMaxLoadedValue = 4096;

}  // namespace

bool HasDicomPrefix(std::string_view bytes) {
    // The size test comes first because substr throws when its start lies past the end.
    return bytes.size() >= 132 && bytes.substr(128, 4) == "DICM";
}

bool ReadInstanceIds(const std::string& path, InstanceIds& ids) {
    DcmFileFormat file;
    if (file.loadFile(OFFilename(path.c_str()), EXS_Unknown, EGL_noChange, kMaxLoadedValue).bad()) {
        return false;
    }
    DcmDataset* dataset = file.getDataset();
    const auto text = [dataset](const DcmTagKey& tag) {
        OFString value;
        return dataset->findAndGetOFString(tag, value).good() ? std::string(value.c_str())
                                                              : std::string();
    };
    ids.sopClass = text(DCM_SOPClassUID);
    ids.sop = text(DCM_SOPInstanceUID);
    ids.study = text(DCM_StudyInstanceUID);
    ids.series = text(DCM_SeriesInstanceUID);
    // Study and series may be empty on success. On false after a successful load, ids still holds
    // the UIDs that were found, so a failure report can name them.
    return !ids.sopClass.empty() && !ids.sop.empty();
}

// Tag "00081197" with vr "US" and the value 42752 gives "00081197":{"vr":"US","Value":[42752]}.
std::string DicomAttribute(const std::string& tag, const std::string& vr,
                           const std::vector<std::string>& values) {
    JsonObject attribute;
    attribute.Text("vr", vr);
    if (!values.empty()) {
        std::string list;
        for (const auto& value : values) list += (list.empty() ? "" : ",") + value;
        attribute.Raw("Value", "[" + list + "]");
    }
    return JsonString(tag) + ":" + attribute.str();
}

std::string DicomText(const std::string& tag, const std::string& vr, const std::string& value) {
    return DicomAttribute(tag, vr, {JsonString(value)});
}

}  // namespace cloudsim
