// makestudies: writes small but real DICOM studies with DCMTK, for the demo and the end-to-end
// tests. Not shipped to sites.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Parses the command line into Options, creates the output folder, then writes one file per image
// in nested loops over studies, series and images. main makes each study and series UID in the
// loop where it begins and passes them down, while WriteImage makes the image's own UID; these
// shared UIDs tie separate files together into series and studies. The first file that cannot be
// saved ends the run. The exit code is 0 for success or help, 1 when the folder or a file cannot
// be written and 2 for a bad command line.
const char* const kUsage = R"(Usage: makestudies --out DIR [options]

Writes DICOM files (secondary capture images, explicit VR little endian) with fresh UIDs into
DIR, one file per image, and prints each path.

Options:
  --out DIR        folder for the files (created when missing)
  --studies N      studies (default 3)
  --series N       series per study (default 2)
  --images N       images per series (default 4)
  --size N         image rows and columns, 16-bit pixels (default 128: about 33 KiB a file)
  --prefix TEXT    start of every file name (default "img")
  --patient TEXT   patients' family name and start of the study descriptions (default "Demo"),
                   so that studies of two runs tell apart in a listing
  --help           show this text
)";

// The defaults are repeated in kUsage, so change both together. They give 3 * 2 * 4 = 24 files. An
// empty out means that no folder was given, which main refuses.
struct Options {
    std::string out;
    int studies = 3;
    int series = 2;
    int images = 4;
    int size = 128;
    std::string prefix = "img";
    std::string patient = "Demo";
};

// The whole text must be a number: from_chars stops at the first character it cannot use, so "12x"
// fails on the end test. Empty text, a leading plus or space and a number too large for int fail
// too. 0 and -3 parse but fail the last test; value is already overwritten by then, so don't use
// it after false.
bool ParsePositive(const char* text, int& value) {
    const std::string s = text;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc() && end == s.data() + s.size() && value > 0;
}

std::string NewUid() {
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    return uid;
}

// study, series and image count from 0 here and from 1 in the file. size has to fit the 16-bit
// Rows and Columns, which main ensures with its limit of 4096. Returns false when the save fails.
bool WriteImage(const std::string& path, const std::string& studyUid, const std::string& seriesUid,
                const std::string& family, int study, int series, int image, int size) {
    DcmFileFormat file;
    // The data set still belongs to file, so data must not be deleted or used after file is gone.
    DcmDataset* data = file.getDataset();
    const std::string patient = std::to_string(study + 1);
    std::string idPrefix = family;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (char& c : idPrefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    data->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    data->putAndInsertString(DCM_SOPInstanceUID, NewUid().c_str());
    data->putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
    data->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str());
    // With the default family, study 0 gives the name Demo^Patient1, the ID DEMO-1 and the
    // accession number ACC1. The caret separates family name and given name.
    data->putAndInsertString(DCM_PatientName, (family + "^Patient" + patient).c_str());
    data->putAndInsertString(DCM_PatientID, (idPrefix + "-" + patient).c_str());
    data->putAndInsertString(DCM_PatientSex, study % 2 == 0 ? "F" : "M");
    data->putAndInsertString(DCM_PatientAge, "042Y");
    data->putAndInsertString(DCM_PatientBirthDate, "19840307");
    data->putAndInsertString(DCM_InstitutionName, "Demo Imaging Centre");
    data->putAndInsertString(DCM_Modality, "OT");
    data->putAndInsertString(DCM_StudyDescription, (family + " study " + patient).c_str());
    data->putAndInsertString(DCM_AccessionNumber, ("ACC" + patient).c_str());
    data->putAndInsertString(DCM_SeriesNumber, std::to_string(series + 1).c_str());
    data->putAndInsertString(DCM_InstanceNumber, std::to_string(image + 1).c_str());
    data->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(size));
    data->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(size));
    data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    data->putAndInsertUint16(DCM_BitsAllocated, 16);
    // Of the 16 bits per pixel the low 12 carry the value, with bit 11 the highest. The mask
    // 0x0FFF in the pixel loop has to agree with this.
    data->putAndInsertUint16(DCM_BitsStored, 12);
    data->putAndInsertUint16(DCM_HighBit, 11);
    data->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // A ring pattern that moves with the image number, so every file differs.
    std::vector<Uint16> pixels(static_cast<std::size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int dx = x - size / 2;
            const int dy = y - size / 2;
            // In a 128-pixel image the corner has dx = dy = -64, so (4096 + 4096) / 8 = 1024;
            // image 1 of series 1 adds 97 + 13 and stores 1134. Sums above 4095 wrap to stay
            // within 12 bits.
            pixels[static_cast<std::size_t>(y) * size + x] =
                static_cast<Uint16>(((dx * dx + dy * dy) / 8 + image * 97 + series * 13) & 0x0FFF);
        }
    }
    // The count is in 16-bit values, not bytes.
    data->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
    return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Past the help test an option has to be followed by a value. This runs before the names
        // are compared, so an unknown option at the very end is reported as lacking a value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "makestudies: %s needs a value (see --help)\n", arg.c_str());
            return 2;
        }
        // Takes the next argument whatever it looks like: "--out --help" names a folder "--help".
        // When an option is repeated, the last one counts.
        const char* value = argv[++i];
        bool good = true;
        if (arg == "--out")
            options.out = value;
        else if (arg == "--prefix")
            options.prefix = value;
        else if (arg == "--patient")
            options.patient = value;
        else if (arg == "--studies")
            good = ParsePositive(value, options.studies);
        else if (arg == "--series")
            good = ParsePositive(value, options.series);
        else if (arg == "--images")
            good = ParsePositive(value, options.images);
        else if (arg == "--size")
            good = ParsePositive(value, options.size) && options.size <= 4096;
        else {
            std::fprintf(stderr, "makestudies: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
        if (!good) {
            std::fprintf(stderr, "makestudies: bad value for %s\n", arg.c_str());
            return 2;
        }
    }
    if (options.out.empty()) {
        std::fputs("makestudies: --out DIR is required (see --help)\n", stderr);
        return 2;
    }
    std::error_code error;
    // A folder that already exists is no error. With the error argument a failure is reported here
    // instead of being thrown.
    std::filesystem::create_directories(options.out, error);
    if (error) {
        std::fprintf(stderr, "makestudies: cannot create %s: %s\n", options.out.c_str(),
                     error.message().c_str());
        return 1;
    }
    for (int study = 0; study < options.studies; ++study) {
        const std::string studyUid = NewUid();
        for (int series = 0; series < options.series; ++series) {
            const std::string seriesUid = NewUid();
            for (int image = 0; image < options.images; ++image) {
                char name[64];
                // Study 0, series 1, image 2 gives "_s01_02_003.dcm". The widths are minimums, so
                // image 1000 simply gets four digits. The prefix is added outside this buffer and
                // can have any length.
                std::snprintf(name, sizeof name, "_s%02d_%02d_%03d.dcm", study + 1, series + 1,
                              image + 1);
                const std::string path =
                    (std::filesystem::path(options.out) / (options.prefix + name)).string();
                if (!WriteImage(path, studyUid, seriesUid, options.patient, study, series, image,
                                options.size)) {
                    // Files written before the failure stay in the folder, and their paths are
                    // already printed.
                    std::fprintf(stderr, "makestudies: cannot write %s\n", path.c_str());
                    return 1;
                }
                std::printf("%s\n", path.c_str());
            }
        }
    }
    return 0;
}
