// The Windows layers against the system's own implementations (no fakes): the print spooler,
// the drive functions, data protection, the data folder under LOCALAPPDATA and the start of the
// installer. Built only for Windows; scripts/windows_pruebas.sh runs it under Wine with a private
// CUPS server behind Wine's spooler and a removable drive of its own, named in the environment.
#ifdef _WIN32

#include "base.h"

#include "tpv/actualizar.h"
#include "tpv/copias.h"
#include "tpv/db.h"
#include "tpv/impresion.h"
#include "tpv/verifactu.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <windows.h>

#include <algorithm>
#include <cstdlib>

using namespace tpv;

namespace {

QString variable(const char* nombre) { return qEnvironmentVariable(nombre); }

// Sets (or with nullptr removes) a variable in the C runtime's copy and the process's own.
void fijar(const wchar_t* nombre, const wchar_t* valor) {
    _wputenv_s(nombre, valor ? valor : L"");
    SetEnvironmentVariableW(nombre, valor);
}

}  // namespace

TEST(Windows, ElSpoolerListaLaColaDeCupsYLeEscribeUnTrabajoCrudo) {
    const QString cola = variable("TPV_WINE_IMPRESORA");
    const QString salida = variable("TPV_WINE_SALIDA");
    if (cola.isEmpty() || salida.isEmpty()) GTEST_SKIP() << "sin servidor CUPS privado detrás del spooler";
    const impresion::Sistema sistema = impresion::_windows(impresion::_spooler_windows());

    const auto impresoras = sistema.lista();
    QStringList nombres;
    for (const auto& i : impresoras) nombres << i.nombre;
    ASSERT_TRUE(nombres.contains(cola)) << nombres.join(", ").toStdString();
    // "80" in the queue's name gives the roll width when the driver names no paper.
    for (const auto& i : impresoras)
        if (i.nombre == cola) EXPECT_EQ(i.ancho, 80);

    // Bytes no driver may touch: ESC/POS start, a euro sign in CP858 and the cut.
    const QByteArray datos = QByteArray("\x1b@Total 12,50 \xd5\n\x1dV\x00", 20);
    sistema.enviar(cola, datos);
    QDeadlineTimer plazo(20000);
    QByteArray llegado;
    while (!plazo.hasExpired()) {
        QFile f(salida);
        if (f.open(QIODevice::ReadOnly)) llegado = f.readAll();
        if (llegado.size() >= datos.size()) break;
        QThread::msleep(100);
    }
    EXPECT_EQ(llegado.toHex(), datos.toHex());

    EXPECT_THROW(sistema.enviar(QStringLiteral("No existe"), datos), impresion::ErrorImpresora);
}

TEST(Windows, LasUnidadesSonLasDelSistemaYLaExtraibleSaleConSuEtiqueta) {
    const copias::FuncionesUnidades& f = copias::funciones_windows();
    const std::uint32_t letras = f.logicas();
    EXPECT_TRUE(letras & (1u << 2)) << "sin C:";
    EXPECT_EQ(f.tipo(QStringLiteral("C:\\")), 3u);  // DRIVE_FIXED

    const auto unidades = copias::_unidades_windows(f);
    const QString extraible = variable("TPV_WINE_UNIDAD");  // e.g. "E:"
    if (extraible.isEmpty()) return;
    EXPECT_EQ(f.tipo(extraible + QLatin1Char('\\')), copias::UNIDAD_EXTRAIBLE);
    const auto e = std::find_if(unidades.begin(), unidades.end(),
                                [&](const copias::Unidad& u) { return u.ruta.startsWith(extraible); });
    ASSERT_NE(e, unidades.end());
    EXPECT_TRUE(e->nombre.contains(variable("TPV_WINE_ETIQUETA"))) << e->nombre.toStdString();
    EXPECT_EQ(copias::unidades_extraibles(), unidades);
}

TEST(Windows, LaContrasenaSeProtegeYSeRecuperaConLaProteccionDeDatos) {
    const QString secreto = QStringLiteral("ñ€ secreto «de prueba»");
    const QString protegido = verifactu::_proteger(secreto);
    EXPECT_TRUE(protegido.startsWith(QStringLiteral("dpapi:")));
    EXPECT_FALSE(protegido.contains(QStringLiteral("secreto")));
    EXPECT_EQ(verifactu::_desproteger(protegido), secreto);

    // The blob's last byte (its signature) changed: refused, never a wrong password.
    QByteArray blob = QByteArray::fromBase64(protegido.mid(6).toLatin1());
    blob[blob.size() - 1] = static_cast<char>(blob[blob.size() - 1] ^ 0x20);
    EXPECT_FALSE(verifactu::_desproteger(QStringLiteral("dpapi:") + QString::fromLatin1(blob.toBase64())));
    EXPECT_FALSE(verifactu::_desproteger(QStringLiteral("gcm1:AAAA")));
}

class WindowsCarpeta : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        propia_ = qEnvironmentVariable("TAMISET_TPV_DATOS");
        local_ = qEnvironmentVariable("LOCALAPPDATA");
        fijar(L"TAMISET_TPV_DATOS", nullptr);
    }
    void TearDown() override {
        db::cerrar();
        fijar(L"TAMISET_TPV_DATOS", propia_.isEmpty() ? nullptr : qUtf16Printable(propia_));
        fijar(L"LOCALAPPDATA", qUtf16Printable(local_));
    }
    QTemporaryDir tmp_;
    QString propia_, local_;
};

TEST_F(WindowsCarpeta, LosDatosVanALocalAppData) {
    ASSERT_FALSE(local_.isEmpty());
    const QString carpeta = db::carpeta_datos();
    EXPECT_EQ(QDir::cleanPath(carpeta), QDir::cleanPath(QDir(local_).filePath(QStringLiteral("TamisetTPV"))));
    EXPECT_TRUE(QFileInfo(carpeta).isDir());
}

TEST_F(WindowsCarpeta, UnaRutaConEspaciosYAcentosSirveDeCarpetaYDeBase) {
    const QString base = tmp_.filePath(QStringLiteral("Año Pequeño/Configuración local"));
    ASSERT_TRUE(QDir().mkpath(base));
    fijar(L"LOCALAPPDATA", qUtf16Printable(QDir::toNativeSeparators(base)));

    const QString carpeta = db::carpeta_datos();
    EXPECT_EQ(QDir::cleanPath(QDir::fromNativeSeparators(carpeta)), base + QStringLiteral("/TamisetTPV"));
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/TamisetTPV")).isDir());

    db::abrir();
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/TamisetTPV/tpv.sqlite3")).isFile());
}

TEST(Windows, ElInstaladorArrancaSilenciosoYRelanzandoDesdeUnaRutaConEspaciosYAcentos) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString carpeta = tmp.filePath(QStringLiteral("Descargas de Peña"));
    ASSERT_TRUE(QDir().mkpath(carpeta));
    const QString instalador = carpeta + QStringLiteral("/Tamiset TPV instalación.exe");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TPV_INSTALADOR_FALSO), instalador));
    const QString informe = tmp.filePath(QStringLiteral("informe.txt"));
    fijar(L"TPV_INSTALADOR_INFORME", qUtf16Printable(QDir::toNativeSeparators(informe)));

    actualizar::_lanzar_instalador(instalador);
    QDeadlineTimer plazo(20000);
    while (!QFileInfo(informe).size() && !plazo.hasExpired()) QThread::msleep(100);
    QFile f(informe);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              QLatin1Char('"') + QDir::toNativeSeparators(instalador) + QStringLiteral("\" /S /RELANZAR"));
    fijar(L"TPV_INSTALADOR_INFORME", nullptr);
}

#endif  // _WIN32
