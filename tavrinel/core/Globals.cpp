/*
 * Joins the start-up directories and fixed names into the set of program paths and formats the
 * version number; it neither touches the disk nor checks its input.
 */
#include "tavrinel/core/Globals.h"

#include <cstdio>

namespace tavrinel {

GlobalPaths MakeGlobalPaths(const std::string& programDirectory, const std::string& systemDirectory,
                            const std::string& logDirectory) {
    GlobalPaths paths;
    paths.programDirectory = programDirectory;
    paths.systemDirectory = systemDirectory;
    paths.configDirectory = systemDirectory + "/" + kConfigDirectoryName;
    paths.logDirectory = logDirectory.empty() ? programDirectory : logDirectory;
    // Plain joining relies on the trailing slash: /opt/app/ gives /opt/app/Logs/Tavrinel.log,
    // while /opt/app would give /opt/appLogs/Tavrinel.log.
    paths.logFile = paths.logDirectory + "Logs/Tavrinel.log";
    paths.logsFolderDefault = paths.logDirectory + "Logs";
    paths.receiverProgram = programDirectory + "Plenwick";
    paths.upgradeProgram = programDirectory + "Quillsen";
    paths.trafficMonitorProgram = programDirectory + "Brenmoor";
    paths.defaultInfoFile = programDirectory + "xmlManage/DefaultInfo.xml";
    paths.studyDatabase = paths.configDirectory + "/buffer.db";
    paths.receiverBufferDatabase = paths.configDirectory + "/SCPbuffer.db";
    paths.configFile = paths.configDirectory + "/config.ini";
    paths.dicomConfigFile = paths.configDirectory + "/DicomConfig.ini";
    paths.netDriveConfigFile = paths.configDirectory + "/NetDriveConfig.ini";
    paths.registryFile = systemDirectory + "/" + kRegistryFileName;
    paths.defaultImageFolder = systemDirectory + "/dcm_images/";
    return paths;
}

std::string ProgramVersionText() {
    // Three 32-bit numbers take at most 11 characters each, so with two dots and the terminator at
    // most 36 of the 48 bytes are used.
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%d", TAVRINEL_VERSION_MAJOR, TAVRINEL_VERSION_MINOR,
                  TAVRINEL_VERSION_PATCH);
    return text;
}

}  // namespace tavrinel
