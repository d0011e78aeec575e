// The storage service on loopback, with DCMTK's storescu and echoscu as the modality: what is
// stored, where, how it is recorded, and what bad senders leave behind.
#include "plenwick/StorageService.h"

#include <dcmtk/dcmnet/scu.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "ReceiverHarness.h"
#include "support/ChildProcess.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"

namespace plenwick::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets its own temporary folder, free port, database and service. A test first changes
// `options`, then calls Start(), since the service is built there from the options as they stand.
class StorageServiceTest : public ::testing::Test {
protected:
    StorageServiceTest() {
        fs::create_directories(dir.path() / "Logs");
        options.port = FreePort();
        options.outputDirectory = (dir.path() / "received").string();
        options.acseTimeoutSeconds = 5;
    }
    // The pointer is null when a test never started the service or has already reset it. Otherwise
    // the service is stopped here, before any member it works with is destroyed.
    ~StorageServiceTest() override {
        if (service) service->Stop();
    }

    // This returns void because ASSERT_ macros leave the function without a value. Tests that need
    // a second run call Stop, reset the service and close the database before calling this again.
    // The database path stays the same, so rows from earlier runs are still there.
    void Start() {
        ASSERT_TRUE(database.open(DatabasePath().string()));
        service = std::make_unique<StorageService>(options, database, log, launcher, clock,
                                                   "/usr/bin:/bin");
        ASSERT_TRUE(service->Start()) << Log();
    }
    fs::path DatabasePath() const { return dir.path() / "SCPbuffer.db"; }
    fs::path Out() const { return dir.path() / "received"; }
    std::string Log() const { return tavrinel::testing::ReadLogMessages(log.logFilePath()); }

    // Members are destroyed in reverse order. The folder goes last because the log and the
    // database keep their files in it.
    tavrinel::testing::TempDir dir;
    tavrinel::AppLog log{dir.dir(), "Plenwick.log"};
    ReceiverOptions options;
    DBManagerEx database;
    tavrinel::PosixProcessLauncher launcher;
    tavrinel::SystemClock clock;
    // Declared last so that it is destroyed first, while the database, log, launcher and clock
    // handed to its constructor still exist.
    std::unique_ptr<StorageService> service;
};

TEST_F(StorageServiceTest, A_corpus_is_stored_whole_and_recorded_once_in_either_storage_mode) {
    // Both rounds share one database file, but each has its own output folder and study UID, so
    // the files and rows of the first round cannot satisfy the checks of the second.
    for (bool bitPreserving : {false, true}) {
        SCOPED_TRACE(bitPreserving ? "bit-preserving" : "rewritten");
        options.bitPreserving = bitPreserving;
        options.outputDirectory = (dir.path() / (bitPreserving ? "bits" : "received")).string();
        Start();
        const std::string study =
            bitPreserving ? "1.2.826.0.1.3680043.10.543.71" : "1.2.826.0.1.3680043.10.543.72";
        const auto sent = WriteStudy(dir.path() / "send" / study, study, 1, 12);
        EXPECT_EQ(Echo(options.port).exitStatus, 0);
        const auto result = SendFiles(options.port, sent);
        EXPECT_EQ(result.exitStatus, 0) << result.output;

        const fs::path out = options.outputDirectory;
        std::set<std::string> expectedRows;
        for (const auto& file : sent) {
            // The file stem is the SOP instance UID, which the stored name is expected to contain.
            const std::string sop = file.stem().string();
            fs::path stored;
            for (const std::string& name : FilesUnder(out)) {
                // Including ".dcm" in the search keeps a UID ending in .1.1 from matching a file
                // ending in .1.12.dcm, as the extension has to follow the UID directly.
                if (name.find(sop + ".dcm") != std::string::npos) stored = out / name;
            }
            ASSERT_FALSE(stored.empty()) << sop;
            EXPECT_EQ(DatasetBytes(stored), DatasetBytes(file)) << stored;
            // The expected row is the output folder joined with the relative name, so a row that
            // gives the path in another form counts as missing.
            expectedRows.insert(stored.string());
        }
        const auto rows = WaitingRows(DatabasePath());
        // A multiset keeps duplicates: a file recorded twice gives a count of 2 and fails, where a
        // set would hide it.
        std::multiset<std::string> rowSet(rows.begin(), rows.end());
        for (const std::string& path : expectedRows) EXPECT_EQ(rowSet.count(path), 1u) << path;
        // Temporary .part files have to be gone once the sender has finished, in either mode.
        for (const std::string& name : FilesUnder(out)) {
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        }
        // The service uses the database, so it is stopped and destroyed before the database is
        // closed.
        service->Stop();
        service.reset();
        database.close();
    }
}

TEST_F(StorageServiceTest, The_write_options_shape_the_stored_file) {
    // `write` is the transfer syntax asked for and `expected` the one found in the stored file.
    // EXS_Unknown asks for none in particular, and the file is then expected in Explicit Little
    // Endian.
    struct Case {
        E_TransferSyntax write;
        bool metaHeader;
        E_TransferSyntax expected;
    } cases[] = {
        {EXS_Unknown, true, EXS_LittleEndianExplicit},
        {EXS_LittleEndianImplicit, true, EXS_LittleEndianImplicit},
        {EXS_BigEndianExplicit, false, EXS_BigEndianExplicit},
    };
    const auto sent = WriteStudy(dir.path() / "send", "1.2.3.85", 1, 1);
    int round = 0;
    for (const Case& c : cases) {
        // The trace shows the round counted from 0, while the folder name below uses the
        // incremented number, so trace 0 belongs to folder write1.
        SCOPED_TRACE(round);
        options.writeTransferSyntax = c.write;
        options.useMetaheader = c.metaHeader;
        options.outputDirectory = (dir.path() / ("write" + std::to_string(++round))).string();
        Start();
        EXPECT_EQ(SendFiles(options.port, sent).exitStatus, 0);
        const auto rows = WaitingRows(DatabasePath());
        // The database file outlives each round and every round adds one row, so the third round
        // must see three.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(round));
        const std::string stored = rows.back();
        // A DICOM file with a meta header has a 128-byte preamble followed by the letters DICM.
        // Without the header the dataset starts at byte 0 and those letters are not at that place.
        EXPECT_EQ(ReadFile(stored).compare(128, 4, "DICM") == 0, c.metaHeader) << stored;
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(stored.c_str()).good()) << stored;
        // DCMTK sets the original transfer syntax while reading, so this is what the file really
        // holds, even in the case without a meta header to declare it.
        EXPECT_EQ(file.getDataset()->getOriginalXfer(), c.expected);
        OFString sop;
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sop);
        // Reading the UID back shows that the dataset can be parsed in the syntax it was written
        // in.
        EXPECT_EQ(sop, "1.2.3.85.1.1");
        service->Stop();
        service.reset();
        database.close();
    }
}

// Stores one file under a SOP class of its own with DCMTK's SCU class (storescu sends only the
// classes it knows): the response status, or 0xFFFF when the class was not accepted.
Uint16 StorePrivateClass(int port, const fs::path& file, const std::string& sopClass) {
    DcmSCU scu;
    scu.setAETitle("PRIVATE");
    scu.setPeerAETitle("QRVNSCP");
    scu.setPeerHostName("127.0.0.1");
    scu.setPeerPort(static_cast<Uint16>(port));
    OFList<OFString> syntaxes;
    // Explicit Little Endian is the only syntax offered, so an accepted context leaves no choice
    // about how the dataset is sent.
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    scu.addPresentationContext(sopClass.c_str(), syntaxes);
    // The association is negotiated only if the network was set up. When the receiver accepts none
    // of the proposed contexts, DCMTK reports the negotiation itself as failed, and that is the
    // refusal the caller sees.
    if (scu.initNetwork().bad() || scu.negotiateAssociation().bad()) return 0xFFFF;
    // Presentation context IDs are odd numbers from 1 to 255, so 0 can only mean that no accepted
    // context was found.
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(sopClass.c_str(), "");
    Uint16 status = 0xFFFF;
    // The dataset pointer is null, so the SCU loads the file by its name. The status is set again
    // after a failed send, because the call may have written to it before failing.
    if (id != 0 && scu.sendSTORERequest(id, file.c_str(), nullptr, status).bad()) status = 0xFFFF;
    scu.releaseAssociation();
    return status;
}

TEST_F(StorageServiceTest, A_private_SOP_class_is_stored_only_in_promiscuous_mode) {
    const std::string privateClass = "1.2.826.0.1.3680043.10.543.999";
    tavrinel::testing::DicomFixture fixture;
    fixture.sopClassUid = privateClass;
    fixture.sopUid = "1.2.3.86.1.1";
    fixture.studyUid = "1.2.3.86";
    const fs::path file = dir.path() / "private.dcm";
    ASSERT_TRUE(fixture.Write(file.string()));
    // The first run leaves `promiscuous` at its default. The same file and class are sent in both
    // runs, so only that option can explain the different outcome.
    Start();
    EXPECT_EQ(StorePrivateClass(options.port, file, privateClass), 0xFFFF);
    EXPECT_TRUE(FilesUnder(Out()).empty());
    service->Stop();
    service.reset();
    database.close();

    options.promiscuous = true;
    // Without sorting the file lies directly in the output folder, which lets its complete
    // relative path be compared.
    options.sortMode = SortMode::None;
    Start();
    EXPECT_EQ(StorePrivateClass(options.port, file, privateClass), STATUS_Success);
    // The name starts with UNKNOWN for the private class, where secondary capture files get SC.
    EXPECT_EQ(FilesUnder(Out()), std::set<std::string>{"UNKNOWN.1.2.3.86.1.1.dcm"});
    // Both runs use the same database, so a single row also shows that the refused attempt
    // recorded nothing.
    EXPECT_EQ(WaitingRows(DatabasePath()).size(), 1u);
}

TEST_F(StorageServiceTest, Sort_modes_and_name_options_give_the_expected_paths) {
    // The time stamp in folder names is 8 digits, an underscore and 9 digits, 18 characters in
    // all.
    const std::string ts = R"(\d{8}_\d{9})";
    struct Case {
        SortMode mode;
        std::string prefix;
        bool unique;
        bool time;
        std::string pattern;  // relative path of each stored file
    } cases[] = {
        {SortMode::None, "", false, false, R"(SC\.1\.2\.3\.9\.1\.\d\.dcm)"},
        {SortMode::Timestamp, "", false, false, ts + R"(/SC\.1\.2\.3\.9\.1\.\d\.dcm)"},
        {SortMode::Timestamp, "MR", false, false, "MR_" + ts + R"(/SC\.1\.2\.3\.9\.1\.\d\.dcm)"},
        {SortMode::StudyInstanceUID, "", false, false, R"(1\.2\.3\.9/SC\.1\.2\.3\.9\.1\.\d\.dcm)"},
        {SortMode::PatientName, "", false, false,
         "Doe_Jane_" + ts + R"(/SC\.1\.2\.3\.9\.1\.\d\.dcm)"},
        {SortMode::StudyInstanceUID, "", true, false, R"(1\.2\.3\.9/SC\.[0-9.]+\.dcm)"},
        {SortMode::StudyInstanceUID, "", false, true, R"(1\.2\.3\.9/SC_\d{17}(_\d+)?\.dcm)"},
    };
    const auto sent = WriteStudy(dir.path() / "send", "1.2.3.9", 1, 3);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        options.sortMode = c.mode;
        options.sortPrefix = c.prefix;
        options.uniqueNames = c.unique;
        options.timeNames = c.time;
        // The same three files are sent for every case. A new folder each time keeps the count
        // below from including files of an earlier case.
        options.outputDirectory = (dir.path() / ("out" + std::to_string(++round))).string();
        Start();
        EXPECT_EQ(SendFiles(options.port, sent).exitStatus, 0);
        const auto stored = FilesUnder(options.outputDirectory);
        // Three files must remain whatever the naming. With time names, two files may get the same
        // 17 digits; the last pattern therefore allows a numeric suffix, and the count shows that
        // neither replaced the other.
        EXPECT_EQ(stored.size(), 3u);
        for (const std::string& name : stored) {
            // regex_match needs the whole relative path to fit, so an extra folder level or a
            // leftover suffix fails as well.
            EXPECT_TRUE(std::regex_match(name, std::regex(c.pattern))) << name;
        }
        service->Stop();
        service.reset();
        database.close();
    }
}

// One association stays open (DCMTK's SCU class, held by the test) while a second one sends its
// part of the same study and ends: the study is not over while the first still holds it.
TEST_F(StorageServiceTest, A_study_from_two_associations_at_once_keeps_all_files_in_one_folder) {
    // Timestamp folders are named after the time and not after the study, so a folder started anew
    // for the same study would show up under a second name.
    options.sortMode = SortMode::Timestamp;
    Start();
    const std::string study = "1.2.826.0.1.3680043.10.543.80";
    // The two sets share the study UID but not their instance numbers: 1 to 15 here and 16 to 30
    // below, which makes 30 different files.
    const auto held = WriteStudy(dir.path() / "a", study, 1, 15);
    const auto second = WriteStudy(dir.path() / "b", study, 16, 15);

    DcmSCU scu;
    scu.setAETitle("HELD");
    scu.setPeerAETitle("QRVNSCP");
    scu.setPeerHostName("127.0.0.1");
    scu.setPeerPort(static_cast<Uint16>(options.port));
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    scu.addPresentationContext(UID_SecondaryCaptureImageStorage, syntaxes);
    ASSERT_TRUE(scu.initNetwork().good());
    ASSERT_TRUE(scu.negotiateAssociation().good());
    const T_ASC_PresentationContextID id =
        scu.findPresentationContextID(UID_SecondaryCaptureImageStorage, "");
    ASSERT_NE(id, 0);
    // A store counts only if the exchange worked and the receiver answered with success. The
    // status starts as 0xFFFF, so one that was never filled in cannot pass.
    const auto store = [&](const fs::path& file) {
        Uint16 status = 0xFFFF;
        return scu.sendSTORERequest(id, file.c_str(), nullptr, status).good() &&
               status == STATUS_Success;
    };
    // One file goes first so that the study already has its folder, held by this association, when
    // the second sender arrives.
    ASSERT_TRUE(store(held.front()));
    const auto sent = SendFiles(options.port, second);
    EXPECT_EQ(sent.exitStatus, 0) << sent.output;
    // The other 14 files follow after the second association has ended. If that end had closed the
    // study, they would land in a folder with a later time stamp.
    for (std::size_t i = 1; i < held.size(); ++i) EXPECT_TRUE(store(held[i]));
    scu.releaseAssociation();

    const auto stored = FilesUnder(Out());
    EXPECT_EQ(stored.size(), 30u);
    std::set<std::string> folders;
    for (const std::string& name : stored) folders.insert(fs::path(name).parent_path().string());
    // The set of parent folders shrinks to one entry only if both associations wrote to the same
    // place.
    EXPECT_EQ(folders.size(), 1u);
    EXPECT_EQ(WaitingRows(DatabasePath()).size(), 30u);
}

TEST_F(StorageServiceTest, Hostile_patient_names_stay_inside_the_output_folder) {
    options.sortMode = SortMode::PatientName;
    Start();
    // The names try relative and absolute paths, a lone separator, an embedded NUL, the parent
    // folder and excessive length. The NUL case passes its length of 3, because a plain literal
    // would end after the A.
    const std::string names[] = {"../../escape",         "/",  "/etc/cron.d/x",
                                 std::string("A\0B", 3), "..", std::string(400, 'N')};
    std::vector<fs::path> sent;
    int n = 0;
    for (const std::string& name : names) {
        // Each name gets a study of its own, 1.2.3.50.1 to 1.2.3.50.6, so that each one has to
        // produce a folder.
        const std::string study = "1.2.3.50." + std::to_string(++n);
        auto files = WriteStudy(dir.path() / "send" / std::to_string(n), study, 1, 1, name);
        sent.insert(sent.end(), files.begin(), files.end());
    }
    EXPECT_EQ(SendFiles(options.port, sent).exitStatus, 0);
    const auto stored = FilesUnder(Out());
    // Equal counts show that no file was dropped and that no two names were reduced to the same
    // path and overwrote each other.
    EXPECT_EQ(stored.size(), sent.size());
    for (const std::string& name : stored) {
        const fs::path path(name);
        // A separator left in the name would add a level: a/b/file.dcm has three parts where two
        // are allowed.
        EXPECT_EQ(std::distance(path.begin(), path.end()), 2) << name;  // <study folder>/<file>
        // The limit is 64 characters of name, one underscore and the 18-character time stamp, 83
        // in all. The name of 400 letters is the one that tests it.
        EXPECT_LE(path.begin()->string().size(), 64u + 1 + 18) << name;
        EXPECT_NE(*path.begin(), "..");
    }
    // The whole temporary folder is searched for files outside the known places. The prefix test
    // on the database name also lets through the companion files SQLite keeps beside it, such as
    // those ending in -wal and -shm.
    for (const std::string& name : FilesUnder(dir.path())) {
        const std::string top = fs::path(name).begin()->string();
        EXPECT_TRUE(top == "send" || top == "received" || top == "Logs" ||
                    top.rfind("SCPbuffer.db", 0) == 0)
            << name;
    }
    EXPECT_EQ(WaitingRows(DatabasePath()).size(), sent.size());
}

// A TCP connection to the port on this machine; -1 when it cannot be made.
int ConnectLoopback(int port) {
    // If no socket can be created, fd is -1, connect fails on it, and the function ends with -1
    // like any other failure.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// Opens a TCP connection to the port, writes `bytes` and closes (or keeps it open `holdFor`).
void RawConnection(int port, const std::string& bytes, std::chrono::milliseconds holdFor = 0ms) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
        if (!bytes.empty()) {
            // The result is taken and ignored, since what matters is how the receiver reacts and
            // not whether it took every byte.
            [[maybe_unused]] const ssize_t sent = ::write(fd, bytes.data(), bytes.size());
        }
        std::this_thread::sleep_for(holdFor);
        ::close(fd);
    }
}

TEST_F(StorageServiceTest,
       A_killed_runs_leftovers_go_and_garbage_truncated_or_silent_connections_are_logged) {
    // One second is well below the 2.5 seconds the silent connection is held, so the time-out is
    // reached while the peer is still connected.
    options.acseTimeoutSeconds = 1;
    fs::create_directories(Out());
    // The leftover has to exist before Start, because it is expected to be gone as soon as Start
    // returns.
    tavrinel::testing::WriteFile(Out() / ".plenwick-99999-7.part", "half a file of a killed run");
    Start();
    EXPECT_FALSE(fs::exists(Out() / ".plenwick-99999-7.part"));
    // The first byte is the letter G, 0x47, which is no DICOM PDU type. This connection produces
    // the warning looked for at the end.
    RawConnection(options.port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // An A-ASSOCIATE-RQ header announcing 400 bytes, then the connection ends after 10.
    RawConnection(options.port, std::string("\x01\x00\x00\x00\x01\x90\x00\x01\x00\x00", 10));
    // Connected but never a byte: the association time-out ends it.
    RawConnection(options.port, "", 2500ms);
    // The echo and the two stored files show that the receiver still serves normal senders after
    // all three bad connections.
    EXPECT_EQ(Echo(options.port).exitStatus, 0);
    const auto sent = WriteStudy(dir.path() / "send", "1.2.3.60", 1, 2);
    EXPECT_EQ(SendFiles(options.port, sent).exitStatus, 0);
    EXPECT_EQ(WaitingRows(DatabasePath()).size(), 2u);
    const std::string text = Log();
    EXPECT_NE(text.find("[Warning]: Receive association is Failed ! Unrecognized PDU type"),
              std::string::npos)
        << text;
}

// The options of the sockets of this process that a peer connected to `port` on.
std::vector<int> AcceptedNoDelay(int port) {
    std::vector<int> values;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t length = sizeof local;
        // Descriptors that are not sockets fail here and are passed over.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
        // getsockname wrote the size it used into `length`, so it is set again before the next
        // call.
        length = sizeof peer;
        // The local port picks the receiver's side; a client socket of this process has the port
        // as its peer instead. The listening socket has the port too but no peer, so getpeername
        // fails and leaves it out.
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            continue;
        }
        int value = 0;
        length = sizeof value;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length);
        values.push_back(value);
    }
    return values;
}

TEST_F(StorageServiceTest, Accepted_connections_send_without_Nagle_delay) {
    Start();
    std::vector<int> seen;
    // The client sends nothing and keeps its connection open for 1.5 seconds in another thread,
    // which leaves time to find the accepted socket.
    std::thread silent([&] { RawConnection(options.port, "", 1500ms); });
    // The condition stores each result in `seen`, so the values that ended the wait are the ones
    // checked below.
    tavrinel::testing::WaitFor([&] { return !(seen = AcceptedNoDelay(options.port)).empty(); }, 5s);
    // The join comes before the assertion, because returning from the test with a joinable thread
    // would end the whole process.
    silent.join();
    ASSERT_FALSE(seen.empty());
    for (int value : seen) EXPECT_NE(value, 0);
}

// An A-ASSOCIATE-RQ for verification whose user information holds only the maximum length,
// no implementation class UID.
std::string AssociateRequestWithoutImplementationUid() {
    // An item is its type, a zero byte, a 16-bit big-endian length and the value. The verification
    // class UID has 17 characters, so its item starts with 30 00 00 11 in hex.
    auto item = [](unsigned char type, const std::string& value) {
        std::string bytes{static_cast<char>(type), '\0', static_cast<char>(value.size() >> 8),
                          static_cast<char>(value.size() & 0xff)};
        return bytes + value;
    };
    // Application entity titles fill exactly 16 characters: QRVNSCP has 7 and gets 9 spaces. A
    // title longer than 16 would make the unsigned subtraction wrap around and append throw.
    auto padded = [](std::string title) { return title.append(16 - title.size(), ' '); };
    const std::string context =
        item(0x30, UID_VerificationSOPClass) + item(0x40, UID_LittleEndianImplicitTransferSyntax);
    // The fixed part takes 68 bytes: protocol version 1 with two reserved bytes, the called title,
    // the calling title and 32 reserved bytes. The items follow: application context, presentation
    // context with ID 1, and user information with a maximum length of 0x4000, which is 16384.
    // Literals with zero bytes are given their length, or they would be cut off at the first one.
    std::string body = std::string("\x00\x01\x00\x00", 4) + padded("QRVNSCP") + padded("NOIMPL") +
                       std::string(32, '\0') + item(0x10, UID_StandardApplicationContext) +
                       item(0x20, std::string("\x01\x00\x00\x00", 4) + context) +
                       item(0x50, item(0x51, std::string("\x00\x00\x40\x00", 4)));
    // The PDU length counts what follows the six header bytes, which is the body alone.
    const std::uint32_t length = static_cast<std::uint32_t>(body.size());
    return std::string("\x01\x00", 2) +
           std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)} +
           body;
}

// A connection that speaks raw PDUs: what a test sends, and the type of each PDU the receiver
// answers with.
class RawAssociation {
public:
    // A failed connection leaves m_fd at -1; Send then returns false and NextPduType returns 0, so
    // the tests fail on their own checks.
    explicit RawAssociation(int port) : m_fd(ConnectLoopback(port)) {
        // The time limit applies to each read, so a receiver that never answers fails the test and
        // does not hang it.
        const timeval wait{10, 0};
        if (m_fd >= 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~RawAssociation() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    RawAssociation(const RawAssociation&) = delete;
    RawAssociation& operator=(const RawAssociation&) = delete;

    bool Send(const std::string& bytes) {
        // A partial write counts as a failure; the remainder is not sent.
        return m_fd >= 0 &&
               ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // The type of the next PDU (its body read and dropped); 0 when none came within 10 s.
    int NextPduType() {
        // A PDU header has six bytes: the type, a reserved byte and a 32-bit big-endian length.
        std::string head(6, '\0');
        if (!ReadAll(head)) return 0;
        const auto byte = [&head](int i) {
            // Going through unsigned char avoids sign extension, which would turn a length byte of
            // 0x90 into 0xFFFFFF90.
            return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i]));
        };
        // Length bytes 00 00 00 04 give a body of four bytes. It has to be read completely, or the
        // next call would take body bytes for a header.
        std::string body((byte(2) << 24) | (byte(3) << 16) | (byte(4) << 8) | byte(5), '\0');
        return ReadAll(body) ? static_cast<int>(byte(0)) : 0;
    }

private:
    bool ReadAll(std::string& into) {
        std::size_t done = 0;
        while (done < into.size()) {
            // TCP may deliver a PDU in pieces, so reading goes on until the buffer is full. A
            // result of 0 means the peer closed, and a negative one is an error or the time limit.
            const ssize_t got = ::read(m_fd, into.data() + done, into.size() - done);
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    int m_fd;
};

constexpr int kAssociateAccept = 2;
constexpr int kAssociateReject = 3;
constexpr int kAbort = 7;

TEST_F(StorageServiceTest, An_association_that_sends_nothing_is_aborted_after_the_message_timeout) {
    // One second is far below the 10 seconds NextPduType waits, so the abort arrives while the
    // test is still reading.
    options.dimseTimeoutSeconds = 1;
    Start();
    RawAssociation quiet(options.port);
    ASSERT_TRUE(quiet.Send(AssociateRequestWithoutImplementationUid()));
    EXPECT_EQ(quiet.NextPduType(), kAssociateAccept);
    EXPECT_EQ(quiet.NextPduType(), kAbort);
    EXPECT_NE(Log().find("[Warning]: Association from NOIMPL (localhost) aborted: no message for 1 "
                         "seconds"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Echo(options.port).exitStatus, 0);
}

TEST_F(StorageServiceTest,
       A_sender_without_implementation_UID_is_rejected_only_when_the_settings_say_so) {
    Start();
    {
        // The inner block closes this connection before the service is stopped for the second run.
        RawAssociation accepted(options.port);
        ASSERT_TRUE(accepted.Send(AssociateRequestWithoutImplementationUid()));
        EXPECT_EQ(accepted.NextPduType(), kAssociateAccept);
    }
    service->Stop();
    service.reset();
    database.close();
    options.rejectWithoutImplementationUid = true;
    Start();
    RawAssociation rejected(options.port);
    ASSERT_TRUE(rejected.Send(AssociateRequestWithoutImplementationUid()));
    EXPECT_EQ(rejected.NextPduType(), kAssociateReject);
    EXPECT_NE(Log().find("from NOIMPL (localhost) is rejected: no implementation class UID"),
              std::string::npos)
        << Log();
    // DCMTK's echoscu sends an implementation class UID, so it is still accepted under the same
    // setting.
    EXPECT_EQ(Echo(options.port).exitStatus, 0);
}

TEST_F(StorageServiceTest, Refused_associations_and_an_unwritable_folder_store_and_record_nothing) {
    options.refuseAssociation = true;
    Start();
    const auto sent = WriteStudy(dir.path() / "send", "1.2.3.70", 1, 1);
    EXPECT_NE(SendFiles(options.port, sent).exitStatus, 0);
    EXPECT_NE(Log().find("is rejected: the settings refuse every association"), std::string::npos);
    service->Stop();
    service.reset();
    database.close();

    // The study folder's place is taken by a file: the store fails with a status, nothing stays.
    options.refuseAssociation = false;
    // Sorting by study UID makes the folder name known in advance, which lets the test put a file
    // in its place.
    options.sortMode = SortMode::StudyInstanceUID;
    Start();
    tavrinel::testing::WriteFile(Out() / "1.2.3.70", "in the way");
    // With -v storescu prints the status of the store response, which the next check looks for.
    const auto result = SendFiles(options.port, sent, {"-v"});
    EXPECT_NE(result.output.find("Received Store Response (Refused: OutOfResources)"),
              std::string::npos)
        << result.output;
    // Neither half of the test may leave a row, as both use the same database.
    EXPECT_TRUE(WaitingRows(DatabasePath()).empty());
    EXPECT_EQ(FilesUnder(Out()), std::set<std::string>{"1.2.3.70"});
    EXPECT_NE(Log().find("[Error]: Create study folder"), std::string::npos) << Log();
    EXPECT_EQ(Echo(options.port).exitStatus, 0);
}

// A script that appends each argument in brackets to `record`.
fs::path RecordingScript(const fs::path& folder, const std::string& name, const fs::path& record) {
    const fs::path script = folder / name;
    // The quoted "$@" keeps each argument whole and the brackets show where it begins and ends.
    // The script appends, so a second run would add lines to the record.
    tavrinel::testing::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\" >> '" +
                                             record.string() + "'; done\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST_F(StorageServiceTest, The_reception_command_gets_each_value_as_one_argument_without_a_shell) {
    const fs::path record = dir.path() / "args.txt";
    options.sortMode = SortMode::None;
    // Two spaces stand before #p on purpose: the expected record has three lines, so the gap must
    // not produce an empty argument.
    options.execOnReception =
        RecordingScript(dir.path(), "record.sh", record).string() + " #f #a  #p";
    // In synchronous mode the record can be read as soon as the sender has finished, without
    // waiting for the script.
    options.execSync = true;
    Start();
    const auto sent = WriteStudy(dir.path() / "send", "1.2.3.80", 1, 1);
    // The calling title contains a space and a semicolon. A shell would split it and run its
    // second half as a command, whereas here it has to arrive as one argument.
    EXPECT_EQ(SendFiles(options.port, sent, {"-aet", "A B;touch x"}).exitStatus, 0);
    EXPECT_EQ(ReadFile(record), "[SC.1.2.3.80.1.1.dcm]\n[A B;touch x]\n[" + Out().string() + "]\n");
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST_F(StorageServiceTest,
       The_end_of_study_command_runs_once_the_association_that_brought_it_ends) {
    const fs::path record = dir.path() / "study.txt";
    options.sortMode = SortMode::StudyInstanceUID;
    options.execOnEndOfStudy = RecordingScript(dir.path(), "study.sh", record).string() + " #p #a";
    // With -1 the command is due when the association ends and not after a further waiting time.
    options.endOfStudyTimeoutSeconds = -1;
    Start();
    const auto sent = WriteStudy(dir.path() / "send", "1.2.3.81", 1, 3);
    EXPECT_EQ(SendFiles(options.port, sent).exitStatus, 0);
    // The sender may finish before the command has run, so the test waits up to 10 seconds for the
    // record.
    EXPECT_TRUE(tavrinel::testing::WaitFor([&] { return fs::exists(record); }, 10s));
    service->Stop();
    // Three files were sent, but only two lines are expected, one run with two arguments. A run
    // for each file would leave six. STORESCU is the calling title storescu uses by default.
    EXPECT_EQ(ReadFile(record), "[" + (Out() / "1.2.3.81").string() + "]\n[STORESCU]\n");
}

}  // namespace
}  // namespace plenwick::testing
