/*
 * Finds, opens, reads and writes the program's settings file. RealSettingsPlaces supplies the
 * fixed folder under drive C and the program's file name placed in the data folder.
 * SettingsFileName picks the folder and, by variant, the name, preferring an existing file whose
 * name matches ignoring case. OpenSettingsFile calls CreateKey and then SetCurSubKey for the
 * section, and the Maintain read and write go through it; ReadHeadOfficeSettings only sets the
 * sub-key.
 */
#include "TillscribeGlobals.h"

#include "DeviceNames.h"
#include "WinePaths.h"

#include <cctype>
#include <sys/stat.h>

namespace tillscribe {
namespace {

const char *const kSection = "Maintain";

std::string Upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool IsFolder(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// folder + the file of that name in any case, else the name in capitals.
std::string SettingsFileIn(const std::string &folder, const std::string &name)
{
    // The name in capitals, as this program creates it, wins over others.
    const std::string found = FindIgnoringCase(folder, Upper(name));
    // When no file matches, the capitalised name is joined to folder, which the caller ends with a
    // slash.
    return found.empty() ? folder + Upper(name) : found;
}

} // namespace

SettingsPlaces RealSettingsPlaces()
{
    SettingsPlaces places;
    places.fixedFolder = DriveCPath("Program Files\\Borland\\Common Files\\BDE");
    // The settings lie beside the program, or in the data folder where the
    // program's own folder cannot be written.
    const std::string program = ProgramPath();
    const std::string data = DataFolder();
    // When the path has no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is
    // kept; "/opt/till/till.exe" gives DataFolder() + "till.exe".
    places.programPath = data + program.substr(program.rfind('/') + 1);
    return places;
}

std::string SettingsFileName(const SettingsPlaces &places)
{
    const auto slash = places.programPath.rfind('/');
    const std::string programFolder =
        slash == std::string::npos ? std::string("./") : places.programPath.substr(0, slash + 1);
    const std::string programName = places.programPath.substr(programFolder.size());
    // The fixed folder is used only when it exists as a directory; a slash is added so names join
    // directly.
    std::string folder = IsFolder(places.fixedFolder) ? places.fixedFolder : programFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    switch (places.variant) {
    case 0:
        return SettingsFileIn(folder, "iccr424.cgr");
    case 1:
        return SettingsFileIn(folder, "yxod172.ujj");
    case 2:
        return SettingsFileIn(folder, "icsh424.cgr");
    default: {
        // Variants other than 0 to 2 look only in the program's folder and use its name with the
        // last extension replaced: "till.exe" gives "TILL.CGR" when no file matches.
        const auto dot = programName.rfind('.');
        return SettingsFileIn(programFolder,
                                (dot == std::string::npos ? programName : programName.substr(0, dot))
                                    + ".cgr");
    }
    }
}

std::unique_ptr<TStRegIni> OpenSettingsFile(const std::string &section)
{
    return OpenSettingsFile(section, RealSettingsPlaces());
}

std::unique_ptr<TStRegIni> OpenSettingsFile(const std::string &section, const SettingsPlaces &places)
{
    auto ini = std::make_unique<TStRegIni>(SettingsFileName(places));
    ini->CreateKey(section);
    ini->SetCurSubKey(section);
    return ini;
}

MaintainSettings ReadMaintainSettings()
{
    return ReadMaintainSettings(RealSettingsPlaces());
}

MaintainSettings ReadMaintainSettings(const SettingsPlaces &places)
{
    const auto ini = OpenSettingsFile(kSection, places);
    MaintainSettings settings;
    settings.CommPort = ini->ReadString("CommPort", "");
    if (settings.CommPort.empty())
        settings.CommPort = kNoDevice;
    settings.PhoneNum = ini->ReadString("PhoneNum", "");
    settings.AutoConnect = ini->ReadBoolean("AutoConnect", false);
    // With any other variant Register keeps its default of 0.
    if (places.variant == 1)
        settings.Register = ini->ReadInteger("Register", 0);
    settings.OnException = ini->ReadString("OnException", "");
    return settings;
}

void WriteMaintainSettings(const MaintainSettings &settings)
{
    WriteMaintainSettings(settings, RealSettingsPlaces());
}

void WriteMaintainSettings(const MaintainSettings &settings, const SettingsPlaces &places)
{
    const auto ini = OpenSettingsFile(kSection, places);
    ini->WriteString("CommPort", settings.CommPort);
    ini->WriteString("PhoneNum", settings.PhoneNum);
    // Register is written between PhoneNum and AutoConnect, and only for variant 1; OnException is
    // never written.
    if (places.variant == 1)
        ini->WriteInteger("Register", settings.Register);
    ini->WriteBoolean("AutoConnect", settings.AutoConnect);
}

HeadOfficeSettings ReadHeadOfficeSettings()
{
    return ReadHeadOfficeSettings(RealSettingsPlaces());
}

HeadOfficeSettings ReadHeadOfficeSettings(const SettingsPlaces &places)
{
    // Unlike OpenSettingsFile, no key is created here.
    TStRegIni ini(SettingsFileName(places));
    ini.SetCurSubKey("HeadOffice");
    return {ini.ReadString("Database", ""), ini.ReadString("Register", "")};
}

} // namespace tillscribe
