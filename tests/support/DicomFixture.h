/*
 * Describes one DICOM file as plain fields and saves it through DCMTK. The defaults describe an
 * instance without pixel data, so a test changes only the fields it cares about before calling
 * Write, which builds a fresh dataset from them on each call. WriteStudyInstance covers the case
 * of several instances in one study: it derives the series and instance UIDs from the study UID
 * and leaves the other identifying fields at their defaults.
 */
#pragma once

// Writes real DICOM files for tests with DCMTK. Link DCMTK::dcmdata (tavrinel_intake brings it).

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrinel::testing {

struct DicomFixture {
    enum class Layout {
        FileFormat,  // 128-byte preamble, "DICM" and meta header
        // A file in this form does not record its transfer syntax, which otherwise stands in the
        // meta header, so a reader has to work it out from the bytes.
        BareDataset  // the dataset alone, no preamble and no meta header
    };

    std::string studyUid = "1.2.826.0.1.3680043.10.543.1";
    std::string seriesUid = "1.2.826.0.1.3680043.10.543.1.1";
    std::string sopUid = "1.2.826.0.1.3680043.10.543.1.1.1";
    std::string sopClassUid = UID_SecondaryCaptureImageStorage;
    std::string specificCharacterSet;  // left out when empty
    std::string patientName = "Doe^Jane";
    std::string patientId = "PID-0001";
    std::string patientSex = "F";
    std::string patientAge = "042Y";
    std::string patientBirthDate = "19840307";
    std::string institutionName = "General Hospital";
    std::string modality = "CT";
    std::string studyDescription = "Chest";
    std::string accessionNumber = "ACC42";
    std::optional<std::int32_t> numberOfFrames;  // left out when empty
    // Bytes of OW pixel data (even); 0 leaves pixel data out.
    std::uint32_t pixelDataBytes = 0;
    E_TransferSyntax transferSyntax = EXS_LittleEndianExplicit;
    Layout layout = Layout::FileFormat;

    // Writes the file; false when DCMTK refuses.
    bool Write(const std::string& path) const {
        DcmFileFormat fileFormat;
        DcmDataset* dataset = fileFormat.getDataset();
        auto put = [dataset](const DcmTagKey& tag, const std::string& value) {
            // An empty field is left out entirely rather than written as an element without a
            // value, so clearing a field is how a test gets a file that lacks the tag.
            if (!value.empty()) dataset->putAndInsertString(tag, value.c_str());
        };
        put(DCM_SpecificCharacterSet, specificCharacterSet);
        put(DCM_SOPClassUID, sopClassUid);
        put(DCM_SOPInstanceUID, sopUid);
        put(DCM_StudyInstanceUID, studyUid);
        put(DCM_SeriesInstanceUID, seriesUid);
        put(DCM_PatientName, patientName);
        put(DCM_PatientID, patientId);
        put(DCM_PatientSex, patientSex);
        put(DCM_PatientAge, patientAge);
        put(DCM_PatientBirthDate, patientBirthDate);
        put(DCM_InstitutionName, institutionName);
        put(DCM_Modality, modality);
        put(DCM_StudyDescription, studyDescription);
        put(DCM_AccessionNumber, accessionNumber);
        if (numberOfFrames) put(DCM_NumberOfFrames, std::to_string(*numberOfFrames));
        if (pixelDataBytes > 0) {
            const std::uint32_t pixels = pixelDataBytes / 2;
            dataset->putAndInsertUint16(DCM_Rows, 1);
            // The image is a single row: 1000 bytes give 500 pixels and Columns 500. Columns is a
            // 16-bit value, so for counts above 65535 it is written as 1 instead.
            dataset->putAndInsertUint16(DCM_Columns,
                                        static_cast<Uint16>(pixels > 65535 ? 1 : pixels));
            dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
            dataset->putAndInsertUint16(DCM_BitsStored, 16);
            // HighBit counts from zero, so 16 stored bits end at bit 15.
            dataset->putAndInsertUint16(DCM_HighBit, 15);
            dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
            dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
            std::vector<Uint16> data(pixels);
            // The cast keeps the low 16 bits, so the pattern wraps: pixel 9362 is 65534 and pixel
            // 9363 is 5. The same size gives the same pixels every time.
            for (std::uint32_t i = 0; i < pixels; ++i) data[i] = static_cast<Uint16>(i * 7);
            dataset->putAndInsertUint16Array(DCM_PixelData, data.data(), pixels);
        }
        const E_FileWriteMode mode = layout == Layout::FileFormat ? EWM_fileformat : EWM_dataset;
        return fileFormat
            .saveFile(OFFilename(path.c_str()), transferSyntax, EET_ExplicitLength, EGL_recalcGL,
                      EPD_noChange, 0, 0, mode)
            .good();
    }
};

// One instance of a study: series "<study>.1", instance "<study>.1.<n>", written with its
// folders; returns the path.
inline std::string WriteStudyInstance(const std::string& path, const std::string& studyUid,
                                      int instance, std::uint32_t pixelBytes) {
    DicomFixture fixture;
    fixture.studyUid = studyUid;
    fixture.seriesUid = studyUid + ".1";
    fixture.sopUid = studyUid + ".1." + std::to_string(instance);
    fixture.pixelDataBytes = pixelBytes;
    // Saving does not create folders, so they have to exist before Write opens the file.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fixture.Write(path);
    return path;
}

}  // namespace tavrinel::testing
