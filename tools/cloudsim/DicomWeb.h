#pragma once

#include <string>
#include <string_view>
#include <vector>

// The emulator's own DICOM reading and DICOM JSON writing for its DICOMweb endpoints. It shares
// nothing with the agent's client code.
namespace cloudsim {

struct InstanceIds {
    std::string sopClass;
    std::string sop;
    std::string study;
    std::string series;
};

// True when the bytes open as a DICOM file does: 128 bytes of preamble, then "DICM".
bool HasDicomPrefix(std::string_view bytes);

// Reads the identifying UIDs of the DICOM file at `path` with DCMTK, leaving large values on
// disk. False when it is not DICOM or lacks a SOP Class or SOP Instance UID.
bool ReadInstanceIds(const std::string& path, InstanceIds& ids);

// One attribute of the DICOM JSON model, as `"ggggeeee":{"vr":..,"Value":[..]}` without braces
// around it. `values` are JSON texts already formed (strings quoted, items as objects); none
// leaves "Value" out.
std::string DicomAttribute(const std::string& tag, const std::string& vr,
                           const std::vector<std::string>& values);
// A UI, UR or other string attribute with one value.
std::string DicomText(const std::string& tag, const std::string& vr, const std::string& value);

}  // namespace cloudsim
