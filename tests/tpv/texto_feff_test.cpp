// U+FEFF is a character like any other, not white space nor a byte order mark to
// drop: it survives storage, character references and the receipt layout, and the
// printer gets "?" for it as for anything outside its code page.
#include "base.h"

#include "tpv/escpos.h"
#include "tpv/negocio.h"
#include "tpv/ticket.h"

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;

namespace {

const QChar FEFF(0xFEFF);

class Feff : public ConBaseDeDatos {};

TEST_F(Feff, SeConservaEnTodasPartes) {
    const QString textos[] = {FEFF + QStringLiteral("Agua"), FEFF + QString(FEFF), QStringLiteral("Agua") + FEFF,
                              FEFF + QStringLiteral("Café ñ €"), QString(FEFF)};
    for (const QString& t : textos) {
        SCOPED_TRACE(t.toStdString());
        // Storage: as text, inside a JSON setting and as bytes read as text.
        db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES (?)", {t});
        EXPECT_EQ(db::uno("SELECT nombre FROM tpv_zona ORDER BY id DESC LIMIT 1")->operator[](0).texto(), t);
        db::ajustar(QStringLiteral("pie"), t.toStdString());
        EXPECT_EQ(util::de_utf8(db::ajuste(QStringLiteral("pie")).get<std::string>()), t);
        EXPECT_EQ(db::Valor(t.toUtf8()).texto(), t);
        EXPECT_EQ(db::Valor(t.toStdString()).texto(), t);

        // Character references: the one that spells it and any other next to it.
        QString referencias = t;
        referencias.replace(FEFF, QStringLiteral("&#xFEFF;"));
        EXPECT_EQ(negocio::_texto(referencias + QStringLiteral("&amp;"), 100), t + u'&');

        // Layout of a text element, and the printer's bytes.
        const ticket::Documento doc{{ticket::_texto(t)}};
        const auto lineas = ticket::texto_plano(doc, 32);
        ASSERT_EQ(lineas.size(), 1u);
        EXPECT_EQ(lineas[0].t, t);
        const QByteArray esperado = escpos::cp858(t);
        EXPECT_EQ(esperado.count('?'), t.count(FEFF));
        EXPECT_TRUE(escpos::documento(doc, 80).contains(esperado));
    }
}

}  // namespace
