// Removable drives: the lsblk listing read into drives, lsblk itself run with a
// time-out, and the Windows drive walk over a fake table of drive functions.
#include "base.h"

#include "tpv/copias.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <map>
#include <thread>

namespace tpv::copias {
// Readable drives in assertion messages.
void PrintTo(const Unidad& u, std::ostream* os) { *os << '{' << u.nombre.toStdString() << ", " << u.ruta.toStdString() << '}'; }
}  // namespace tpv::copias

namespace tpv::pruebas {
namespace {

using copias::Unidad;
using Json = util::Json;
using namespace std::chrono_literals;

// Malformed text makes parse throw, so a slip in a case's JSON fails the test instead of passing
// for an empty listing.
std::vector<Unidad> leer(const char* json) { return copias::extraibles_de_lsblk(Json::parse(json)); }

// Each case pairs an lsblk listing with the exact drives expected from it. Together they fix the
// selection: the disk is flagged removable or hangs from USB, the mount point lies under /media or
// /run/media, the size reaches the minimum, and the disk itself or a direct child is what gets
// listed.
TEST(UnidadesLsblk, SeleccionDelListado) {
    struct Caso {
        const char* que;
        const char* json;
        std::vector<Unidad> esperadas;
    };
    // The size limit is 64 * 1024 * 1024 = 67108864 bytes: 67108863 is left out, 67108864 is in,
    // and a missing size counts as too small. Sizes may come as text. Those beyond 64 bits must
    // keep their sign: 18446744073709551615 is 2^64 - 1, which a plain cast to a signed 64-bit
    // integer would turn into -1 and drop.
    const Caso casos[] = {
        {"USB stick with one partition",
         R"({"blockdevices": [{"rm": true, "tran": "usb", "mountpoint": null, "size": 16008609792, "label": null,
              "children": [{"rm": true, "tran": null, "mountpoint": "/media/usuario/DATOS", "size": 16007561216,
                            "label": "DATOS"}]}]})",
         {{"DATOS", "/media/usuario/DATOS"}}},
        {"same partition mounted elsewhere",
         R"({"blockdevices": [{"rm": true, "size": 16008609792,
              "children": [{"mountpoint": "/mnt/usb", "size": 16007561216, "label": "DATOS"}]}]})",
         {}},
        {"internal disk mounted under /media",
         R"({"blockdevices": [{"rm": false, "tran": "sata", "size": 500107862016,
              "children": [{"mountpoint": "/media/usuario/Datos", "size": 500106813440, "label": "Datos"}]}]})",
         {}},
        {"fixed disk on USB",
         R"({"blockdevices": [{"rm": false, "tran": "usb", "size": 1000204886016,
              "children": [{"mountpoint": "/media/usuario/Externo", "size": "1000203837440", "label": "Externo"}]}]})",
         {{"Externo", "/media/usuario/Externo"}}},
        {"removable flag as text and as number",
         R"({"blockdevices": [
              {"rm": "1", "children": [{"mountpoint": "/media/a/UNO", "size": 67108864, "label": "UNO"}]},
              {"rm": 1, "children": [{"mountpoint": "/media/a/DOS", "size": 67108864, "label": "DOS"}]},
              {"rm": "0", "children": [{"mountpoint": "/media/a/TRES", "size": 67108864, "label": "TRES"}]}]})",
         {{"UNO", "/media/a/UNO"}, {"DOS", "/media/a/DOS"}}},
        {"64 MiB is the smallest partition listed",
         R"({"blockdevices": [{"rm": true, "children": [
              {"mountpoint": "/media/a/CHICA", "size": 67108863, "label": "CHICA"},
              {"mountpoint": "/media/a/JUSTA", "size": 67108864, "label": "JUSTA"},
              {"mountpoint": "/media/a/SIN", "label": "SIN"}]}]})",
         {{"JUSTA", "/media/a/JUSTA"}}},
        {"card reader with no card",
         R"({"blockdevices": [{"rm": true, "tran": "usb", "mountpoint": null, "size": 0, "label": null}]})",
         {}},
        {"disk without partitions mounted itself, named by its folder",
         R"({"blockdevices": [{"rm": true, "mountpoint": "/run/media/usuario/3A5F-11C2", "size": 8004304896,
              "label": null}]})",
         {{"3A5F-11C2", "/run/media/usuario/3A5F-11C2"}}},
        {"empty label takes the folder name",
         R"({"blockdevices": [{"rm": true, "children": [{"mountpoint": "/media/u/KINGSTON", "size": 8004304896,
              "label": ""}]}]})",
         {{"KINGSTON", "/media/u/KINGSTON"}}},
        {"nested children are not examined",
         R"({"blockdevices": [{"rm": true, "children": [
              {"mountpoint": null, "size": 32000000000,
               "children": [{"mountpoint": "/media/u/CIFRADO", "size": 31000000000, "label": "CIFRADO"}]},
              {"mountpoint": "/media/u/PLANO", "size": 500000000, "label": "PLANO"}]}]})",
         {{"PLANO", "/media/u/PLANO"}}},
        {"read-only device is still listed (copies can be restored from it)",
         R"({"blockdevices": [{"rm": true, "ro": true, "tran": "usb",
              "children": [{"ro": true, "mountpoint": "/media/u/SOLOLEER", "size": 4000000000, "label": "SOLOLEER"}]}]})",
         {{"SOLOLEER", "/media/u/SOLOLEER"}}},
        {"several disks in order",
         R"({"blockdevices": [
              {"rm": false, "tran": "nvme", "children": [{"mountpoint": "/boot/efi", "size": 536870912}]},
              {"rm": true, "children": [{"mountpoint": "/media/u/A", "size": 100000000, "label": "A"}]},
              {"rm": true, "mountpoint": "/media/u/B", "size": 100000000, "label": "B"}]})",
         {{"A", "/media/u/A"}, {"B", "/media/u/B"}}},
        {"sizes past the 64-bit range",
         R"({"blockdevices": [{"rm": true, "children": [
              {"mountpoint": "/media/u/REAL", "size": 1.6e52, "label": "REAL"},
              {"mountpoint": "/media/u/ENTERO", "size": 18446744073709551615, "label": "ENTERO"},
              {"mountpoint": "/media/u/NEGATIVO", "size": -1.6e52, "label": "NEGATIVO"}]}]})",
         {{"REAL", "/media/u/REAL"}, {"ENTERO", "/media/u/ENTERO"}}},
        {"no blockdevices", R"({})", {}},
        {"not an object", R"([1, 2])", {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        // Vector equality compares order as well as content, so drives must come out in listing
        // order. EXPECT lets the remaining cases run after a mismatch.
        EXPECT_EQ(leer(c.json), c.esperadas);
    }
}

// A stand-in for lsblk: a shell script in a folder of the test's own.
class LsblkFalso : public ::testing::Test {
protected:
    // The script always goes to the same path, so a second call replaces the first one's script;
    // run each before writing the next.
    QString programa(const QByteArray& cuerpo) {
        const QString r = carpeta_.filePath(QStringLiteral("lsblk"));
        QFile f(r);
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns a QString.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + cuerpo);
        // Closing flushes the buffered script, and Linux refuses to execute a file that is still
        // open for writing.
        f.close();
        // A newly created file has no execute permission, and the script is started directly by
        // its path.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return r;
    }
    // Googletest builds a new fixture for each test, so no script or pid file passes from one test
    // to another; the folder is deleted with the fixture.
    QTemporaryDir carpeta_;
};

TEST_F(LsblkFalso, LeeLaSalidaDelPrograma) {
    const QString p = programa(
        "echo '{\"blockdevices\": [{\"rm\": true, \"children\": [{\"mountpoint\": \"/media/u/USB\", "
        "\"size\": 100000000, \"label\": \"USB\"}]}]}'\n");
    // The read returns an optional, and an empty optional equals no vector, so this also checks
    // that the read succeeded.
    EXPECT_EQ(copias::_unidades_lsblk(p, 5min), (std::vector<Unidad>{{"USB", "/media/u/USB"}}));
    // A listing with no drives is a successful read of an empty vector, distinct from the nullopt
    // that failures give.
    EXPECT_EQ(copias::_unidades_lsblk(programa("echo '{\"blockdevices\": []}'\n"), 5min), std::vector<Unidad>{});
}

TEST_F(LsblkFalso, FallosNoDanNingunaLista) {
    EXPECT_FALSE(copias::_unidades_lsblk(carpeta_.filePath(QStringLiteral("no-existe")), 5min));
    EXPECT_FALSE(copias::_unidades_lsblk(programa("echo 'lsblk: sin permiso'\n"), 5min));
    EXPECT_FALSE(copias::_unidades_lsblk(programa("echo '{\"blockdevices\": []'\n"), 5min));
    // This output alone would yield a drive: removable, under /media, and 100000000 bytes is above
    // the 67108864 minimum. Only the exit code 1 makes the read fail.
    EXPECT_FALSE(copias::_unidades_lsblk(
        programa("echo '{\"blockdevices\": [{\"rm\": true, \"mountpoint\": \"/media/u/X\", "
                 "\"size\": 100000000}]}'\nexit 1\n"),
        5min));
}

// The pid the stand-in wrote, once it has (bounded wait); 0 when it never ran.
pid_t pid_escrito(const QString& ruta) {
    // At most 600 waits of 50 ms, about 30 s. A missing file has size 0 too, and a new QFileInfo
    // each turn avoids a cached size.
    for (int i = 0; i < 600 && !QFileInfo(ruta).size(); ++i) std::this_thread::sleep_for(50ms);
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? static_cast<pid_t>(f.readAll().trimmed().toLong()) : 0;
}

// Killed and reaped: no such process any more, not even a zombie.
bool desaparecido(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// An lsblk that hangs, or talks without end, is abandoned however the read is told to end:
// its own time is up, or the caller asks it to stop (the window closing).
TEST_F(LsblkFalso, UnLsblkColgadoSeMataYSeRecoge) {
    struct Caso {
        const char* que;
        QByteArray tras_el_pid;
        std::chrono::milliseconds espera;
        bool pedir_parada;
    };
    // The 10 min limits are far longer than the test should take, so in those cases something else
    // has to end the read: the stop request in one, the unending output itself in the other.
    const Caso casos[] = {
        {"hung, its time up", "exec sleep 600\n", 300ms, false},
        {"hung, asked to stop", "exec sleep 600\n", 10min, true},
        {"output without end", "exec yes '{\"blockdevices\": []}'\n", 10min, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QString pid = carpeta_.filePath(QStringLiteral("pid"));
        // A pid left by the previous case would satisfy pid_escrito at once, and the stop could be
        // requested before this case's script had run.
        QFile::remove(pid);
        // $$ is the shell's pid, and exec in the case's line keeps that pid for sleep or yes.
        // Without exec the pid checked would be the shell's, not that of the program left hanging.
        const QString p = programa("echo $$ > '" + pid.toUtf8() + "'\n" + c.tras_el_pid);
        // The outer optional tells whether the read returned at all, the inner one whether it
        // produced a list.
        std::optional<std::optional<std::vector<Unidad>>> leido;
        // jthread passes its own stop token to the lambda. The captured locals are declared
        // earlier and so outlive the thread: if an ASSERT leaves the test, its destructor requests
        // the stop and joins first.
        std::jthread lectura([&](std::stop_token parar) { leido = copias::_unidades_lsblk(p, c.espera, parar); });
        if (c.pedir_parada) {
            ASSERT_GT(pid_escrito(pid), 0);  // hung now: only the request ends it
            lectura.request_stop();
        }
        // Only after the join may `leido` be read, since the other thread writes it.
        lectura.join();
        ASSERT_TRUE(leido);
        EXPECT_FALSE(*leido);
        // A read abandoned before the stand-in wrote its pid left nothing running either.
        QFile f(pid);
        const pid_t hijo = f.open(QIODevice::ReadOnly) ? static_cast<pid_t>(f.readAll().trimmed().toLong()) : 0;
        // Pid 0 must not reach kill: it addresses the caller's own process group, so it would
        // succeed and look like a surviving child.
        if (hijo > 0) EXPECT_TRUE(desaparecido(hijo));
    }
}

TEST(UnidadesLsblk, ElLsblkDeEstaMaquina) {
    if (QStandardPaths::findExecutable(QStringLiteral("lsblk")).isEmpty()) GTEST_SKIP() << "no lsblk here";
    QProcess p;
    // --bytes gives sizes as whole byte counts instead of rounded text such as 14.9G.
    p.start(QStringLiteral("lsblk"), {"--json", "--bytes", "--output", "RM,TRAN,MOUNTPOINT,SIZE,LABEL"});
    ASSERT_TRUE(p.waitForFinished(10000));
    if (p.exitCode() != 0) GTEST_SKIP() << "lsblk cannot list devices here: " << p.readAllStandardError().toStdString();
    const QByteArray salida = p.readAllStandardOutput();
    // With exceptions turned off, invalid JSON comes back as a discarded value, which the next
    // check reports.
    const Json datos = Json::parse(salida.constData(), salida.constData() + salida.size(), nullptr, false);
    ASSERT_FALSE(datos.is_discarded());
    EXPECT_TRUE(datos.contains("blockdevices"));
    EXPECT_EQ(copias::unidades_extraibles(), copias::extraibles_de_lsblk(datos));
}

// --- Windows, over a fake table of drive functions -------------------------------------

struct UnidadFalsa {
    unsigned tipo;
    const char* etiqueta;  // nullptr: the volume cannot be read
};
// The functions in FALSAS capture nothing and read this map at every call, so a test sets the
// drives by replacing its contents beforehand.
std::map<QChar, UnidadFalsa> falsas;

// The table answers with a mask of present letters, then a type and a label for a root such as
// "E:\". at() throws for a letter that is not in the map, so asking about an absent drive fails
// the test.
const copias::FuncionesUnidades FALSAS{
    [] {
        std::uint32_t m = 0;
        // Bit 0 is A and bit 25 is Z: drives A and E alone give 1 + 16 = 17.
        for (const auto& [letra, u] : falsas) m |= 1u << (letra.unicode() - u'A');
        return m;
    },
    [](const QString& raiz) { return falsas.at(raiz[0]).tipo; },
    [](const QString& raiz) {
        const char* e = falsas.at(raiz[0]).etiqueta;
        // An unreadable volume gives a null QString, an empty label an empty but non-null one;
        // both must end up named "Pendrive".
        return e ? QString::fromUtf8(e) : QString();
    },
};

// Only type 2 is listed. H, a fixed disk labelled USB3, stays out: here the type decides alone,
// while the lsblk listing also admits fixed disks connected by USB.
TEST(UnidadesWindows, SoloLasExtraiblesEnOrdenDeLetra) {
    constexpr unsigned FIJA = 3, RED = 4, CD = 5;
    falsas = {
        {u'A', {2, "DISQUETE"}}, {u'C', {FIJA, "Windows"}}, {u'D', {CD, "DVD"}},   {u'E', {2, "DATOS"}},
        {u'F', {2, nullptr}},    {u'G', {2, ""}},           {u'H', {FIJA, "USB3"}}, {u'Z', {RED, "Red"}},
    };
    const std::vector<Unidad> esperadas = {
        {"DISQUETE (A:)", "A:\\"},
        {"DATOS (E:)", "E:\\"},
        {"Pendrive (F:)", "F:\\"},
        {"Pendrive (G:)", "G:\\"},
    };
    EXPECT_EQ(copias::_unidades_windows(FALSAS), esperadas);
    // Z is the highest bit of the mask, so the walk has to reach the last letter.
    falsas = {{u'Z', {2, "ULTIMA"}}};
    EXPECT_EQ(copias::_unidades_windows(FALSAS), (std::vector<Unidad>{{"ULTIMA (Z:)", "Z:\\"}}));
    // With no drives the mask is 0 and the list must be empty.
    falsas.clear();
    EXPECT_TRUE(copias::_unidades_windows(FALSAS).empty());
}

}  // namespace
}  // namespace tpv::pruebas
