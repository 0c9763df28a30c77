// Paper widths from sizes, names and CUPS page sizes; the 30-second printer
// list; forced widths; the printer chosen per destination.
#include "impresion_fixture.h"

using namespace tpv;
using namespace tpv::pruebas;
using impresion::Impresora;

namespace {

TEST(AnchoPapel, PorDecimasDeMilimetro) {
    // Both ranges include their ends: 500 to 650 tenths give 58, and 700 to 850 give 80. The gap
    // between them, and whatever lies outside, gives 0 for unknown.
    const std::pair<int, int> casos[] = {{499, 0}, {500, 58}, {575, 58}, {650, 58}, {651, 0}, {699, 0},
                                         {700, 80}, {800, 80}, {850, 80}, {851, 0}, {0, 0},   {-580, 0},
                                         {2100, 0}};
    for (const auto& [d, ancho] : casos) EXPECT_EQ(impresion::ancho_por_decimas_mm(d), ancho) << d;
}

TEST(AnchoPapel, PorNombreDeImpresora) {
    // 58 or 80 counts when no other digit touches it, so "POS80" gives 80 but "RP580" and "5880"
    // give 0. Letters may touch it, and with two candidates the first wins: "80-58" is 80.
    const std::pair<const char*, int> casos[] = {
        {"POS-80", 80},        {"POS80", 80},        {"POS-80C", 80},     {"XP-58IIH", 58},
        {"Printer 58mm", 58},  {"Printer 80MM", 80}, {"Generic 80mm Series", 80},
        {"58", 58},            {"80-58", 80},        {"x58 80", 58},      {"EPSON TM-T88V", 0},
        {"RP580", 0},          {"5880", 0},          {"ZJ-5890K", 0},     {"Star TSP100", 0},
        {"", 0},               {"Cocina·58", 58},
    };
    for (const auto& [nombre, ancho] : casos) EXPECT_EQ(impresion::ancho_por_nombre(QString::fromUtf8(nombre)), ancho) << nombre;
}

TEST(AnchoPapel, PorLosPapelesDelControlador) {
    // Sizes that match no roll are ignored, and the rest must agree on one width: 720 and 760 are
    // both 80, while 580 with 800 is ambiguous and gives 0.
    const std::pair<std::vector<int>, int> casos[] = {
        {{}, 0}, {{800, 800, 2100}, 80}, {{580, 2970}, 58}, {{720, 760}, 80},
        {{580, 800}, 0}, {{2100, 2159}, 0}, {{660}, 0},
    };
    for (const auto& [papeles, ancho] : casos) EXPECT_EQ(impresion::ancho_de_papeles(papeles), ancho);
}

TEST(AnchoPapel, PorElTamanoElegidoEnCups) {
    const auto linea = [](const char* opciones) { return QStringLiteral("PageSize/Media Size: ") + QString::fromUtf8(opciones); };
    // The asterisk marks the chosen size. Points become tenths of a millimetre by 254/72: w227
    // gives 800.8, hence 80, and w198 gives 698.5, which falls in the gap. Truncation matters for
    // 65.05MM, since 650.5 rounded up to 651 would give 0. A number too large to hold gives 0
    // instead of an error.
    const std::pair<QString, int> casos[] = {
        {linea("X58MMY210MM *X80MMY297MM"), 80},
        {linea("*X58MMY210MM X80MMY297MM"), 58},
        {linea("*57.5MM"), 58},
        {linea("*65.05MM"), 58},   // 650.5 tenths, truncated
        {linea("*w227h842"), 80},  // points: 800.8 tenths
        {linea("*w164h3276"), 58},
        {linea("*w198h600"), 0},
        {linea("*A4"), 0},
        {linea("*Letter X80MMY297MM"), 0},
        {linea("*80x297mm"), 0},
        {linea("X58MMY210MM X80MMY297MM"), 0},  // nothing chosen
        {linea("*x80mmy200mm"), 80},             // case does not matter
        {linea("*99999999999999999999MM"), 0},
        {QStringLiteral("Resolution/Resolution: *203dpi\nPageSize/Media Size: *X58MMY210MM\n"), 58},
        {QStringLiteral("PageSize/Media Size: A4\r\nPageSize/Otra: *X80MMY297MM"), 80},
        {QStringLiteral(" PageSize/Media Size: *X80MMY297MM"), 0},  // must begin the line
        {QString(), 0},
    };
    for (const auto& [salida, ancho] : casos) EXPECT_EQ(impresion::ancho_cups(salida), ancho) << salida.toStdString();
    // A page size line without its colon is treated as unreadable output and throws, unlike a size
    // that is merely unknown.
    EXPECT_THROW(impresion::ancho_cups(QStringLiteral("PageSize/sin dos puntos")), impresion::ErrorImpresora);
}

TEST(AnchoPapel, PredeterminadaDeCups) {
    // The parser expects the English wording, which holds because the tools are run with the C
    // locale.
    EXPECT_EQ(impresion::leer_predeterminada_cups(QStringLiteral("system default destination: POS80\n")),
              QStringLiteral("POS80"));
    EXPECT_EQ(impresion::leer_predeterminada_cups(QStringLiteral("no system default destination\n")), QString());
    EXPECT_EQ(impresion::leer_predeterminada_cups(QString()), QString());
}

class ListaImpresoras : public ConImpresoras {
protected:
    int consultas() {
        // The backend adds to this counter under the same mutex, so it is read under it too.
        std::lock_guard g(falso_->m);
        return falso_->consultas;
    }
};

TEST_F(ListaImpresoras, LaListaSeGuardaTreintaSegundos) {
    falso_->impresoras = {{QStringLiteral("Caja"), 80}};
    fijar_hora(QStringLiteral("2025-03-01 10:00:00"));
    impresion::_lista();
    EXPECT_EQ(consultas(), 1);
    fijar_hora(QStringLiteral("2025-03-01 10:00:10"));
    impresion::_lista();
    // Exactly 30 seconds later the list still serves, and one second more renews it. The reads in
    // between do not restart the count, or the one at 31 would have found it fresh.
    fijar_hora(QStringLiteral("2025-03-01 10:00:30"));
    impresion::_lista();
    EXPECT_EQ(consultas(), 1);
    fijar_hora(QStringLiteral("2025-03-01 10:00:31"));
    impresion::_lista();
    EXPECT_EQ(consultas(), 2);
    impresion::refrescar();
    // Refreshing and reading again cost one query between them, with the clock still at 31
    // seconds.
    EXPECT_EQ(impresion::_lista(), falso_->impresoras);
    EXPECT_EQ(consultas(), 3);

    // Another backend never gets the old one's list.
    auto otro = std::make_shared<const impresion::Sistema>(impresion::Sistema{
        [] { return std::vector<impresion::ImpresoraSistema>{{QStringLiteral("Otra"), 58}}; }, {}, {}});
    // The clock has not moved, so the new list can only be due to the change of backend.
    impresion::fijar_sistema([otro] { return otro; });
    EXPECT_EQ(impresion::_lista().at(0).nombre, QStringLiteral("Otra"));
}

TEST_F(ListaImpresoras, UnaConsultaFallidaNoTocaLaLista) {
    falso_->impresoras = {{QStringLiteral("Caja"), 80}};
    fijar_hora(QStringLiteral("2025-03-01 10:00:00"));
    impresion::_lista();
    auto roto = std::make_shared<const impresion::Sistema>(impresion::Sistema{
        []() -> std::vector<impresion::ImpresoraSistema> { throw impresion::ErrorImpresora(QStringLiteral("caído")); },
        {}, {}});
    impresion::fijar_sistema([roto] { return roto; });
    EXPECT_THROW(impresion::_lista(), impresion::ErrorImpresora);
    // This is the same backend object as before, so its list is valid again without a query: the
    // count stays at 1, and the failure in between has neither replaced nor dropped it.
    impresion::fijar_sistema([b = backend_] { return b; });
    EXPECT_EQ(impresion::_lista().at(0).nombre, QStringLiteral("Caja"));
    EXPECT_EQ(consultas(), 1);
}

TEST_F(ListaImpresoras, AnchoForzadoAntesQueDetectadoAntesQueOchenta) {
    // The number is the width the system detected, with 0 for unknown. The repeated name checks
    // that namesakes stay separate entries.
    falso_->impresoras = {{QStringLiteral("Sin ancho"), 0},
                          {QStringLiteral("Estrecha"), 58},
                          {QStringLiteral("Forzada"), 58},
                          {QStringLiteral("Estrecha"), 80}};
    impresion::corregir_ancho(QStringLiteral("Forzada"), 80);
    // A width can be forced for a printer that is not listed. It is remembered, but adds no entry
    // to the list below.
    impresion::corregir_ancho(QStringLiteral("Ausente"), 58);
    // The fields are name, detected width, forced width and the width in force. A detected 0 turns
    // into no value, and the last field then falls back to 80.
    const std::vector<Impresora> esperado = {
        {QStringLiteral("Sin ancho"), std::nullopt, std::nullopt, 80},
        {QStringLiteral("Estrecha"), 58, std::nullopt, 58},
        {QStringLiteral("Forzada"), 58, 80, 80},
        {QStringLiteral("Estrecha"), 80, std::nullopt, 80},
    };
    EXPECT_EQ(impresion::impresoras(), esperado);
    EXPECT_EQ(impresion::ancho_de(QStringLiteral("Estrecha")), 58);  // the first of two namesakes
    EXPECT_EQ(impresion::ancho_de(QStringLiteral("Forzada")), 80);
    EXPECT_EQ(impresion::ancho_de(QStringLiteral("Ausente")), 58);   // not listed, forced
    EXPECT_EQ(impresion::ancho_de(QStringLiteral("Nadie")), 80);
}

TEST_F(ListaImpresoras, CorregirAnchoGuardaSoloCincuentaYOchoUOchenta) {
    impresion::corregir_ancho(QStringLiteral("A"), 58);
    impresion::corregir_ancho(QStringLiteral("B"), 80);
    EXPECT_EQ(db::ajuste(QStringLiteral("anchos")), util::Json({{"A", 58}, {"B", 80}}));
    // A width other than 58 or 80 removes the stored one, just as no value does. Removing one that
    // was not there is harmless, and what remains is an empty object, not null.
    impresion::corregir_ancho(QStringLiteral("A"), 76);
    impresion::corregir_ancho(QStringLiteral("B"), std::nullopt);
    impresion::corregir_ancho(QStringLiteral("C"), std::nullopt);
    EXPECT_EQ(db::ajuste(QStringLiteral("anchos")), util::Json::object());
}

TEST_F(ListaImpresoras, ImpresoraElegidaPorDestino) {
    db::ajustar(QStringLiteral("impresora_ticket"), "Caja");
    // A stored null reads as no printer chosen, the same as a destination without a setting or one
    // that is unknown.
    db::ajustar(QStringLiteral("impresora_barra"), nullptr);
    EXPECT_EQ(impresion::impresora_de(QStringLiteral("ticket")), QStringLiteral("Caja"));
    EXPECT_EQ(impresion::impresora_de(QStringLiteral("cocina")), QString());
    EXPECT_EQ(impresion::impresora_de(QStringLiteral("barra")), QString());
    EXPECT_EQ(impresion::impresora_de(QStringLiteral("terraza")), QString());
}

TEST_F(ListaImpresoras, GuardarEleccionEscribeTodoOnada) {
    using Par = std::pair<QString, QString>;
    // After the destination pairs come the values stored as cobro_imprimir and cobro_cajon. The
    // empty printer for "barra" is stored as such, not skipped.
    impresion::guardar_eleccion({{Par{"ticket", "Caja"}, Par{"cocina", "Cocina"}, Par{"barra", ""}}, false, true});
    EXPECT_EQ(impresion::impresora_de(QStringLiteral("ticket")), QStringLiteral("Caja"));
    EXPECT_EQ(impresion::impresora_de(QStringLiteral("cocina")), QStringLiteral("Cocina"));
    EXPECT_EQ(db::ajuste(QStringLiteral("impresora_barra")), util::Json(""));
    EXPECT_EQ(db::ajuste(QStringLiteral("cobro_imprimir")), util::Json(false));
    EXPECT_EQ(db::ajuste(QStringLiteral("cobro_cajon")), util::Json(true));

    struct Caso {
        const char* que;
        impresion::Eleccion eleccion;
        const char* frase;  // none: the store itself refuses the last write
    };
    // The trigger aborts just the change of cobro_cajon to false. The save above left that row in
    // place as true, so the next save has to update it, and by then the other settings have
    // already been written.
    db::ejecutar(QStringLiteral("CREATE TRIGGER sin_cajon BEFORE UPDATE ON ajustes WHEN NEW.clave = 'cobro_cajon' "
                                "AND NEW.valor = 'false' BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
    // Both cases also give "ticket" a new printer first, so a save that stopped halfway would
    // leave "Otra" behind and show up in the comparison.
    const Caso casos[] = {
        {"destino desconocido", {{Par{"ticket", "Otra"}, Par{"terraza", "Fuera"}}, true, false},
         "No se imprime nada en «terraza»"},
        {"fallo al escribir", {{Par{"ticket", "Otra"}}, true, false}, nullptr},
    };
    const QString antes = todos_los_ajustes();
    for (const Caso& c : casos) {
        if (c.frase) {
            EXPECT_EQ(frase_de([&] { impresion::guardar_eleccion(c.eleccion); }), QString::fromUtf8(c.frase)) << c.que;
        } else {
            // The failure comes from the database, so its type is left open and just the throw is
            // required.
            EXPECT_ANY_THROW(impresion::guardar_eleccion(c.eleccion)) << c.que;
        }
        // All the settings are compared, not just those in the choice, so that whatever was
        // written before the failure must have been undone.
        EXPECT_EQ(todos_los_ajustes(), antes) << c.que;
    }
}

TEST_F(ListaImpresoras, ElSistemaRealSeConstruyeUnaVez) {
    impresion::fijar_sistema({});
    // These are pointer comparisons: each call must return the very same object, and with an empty
    // provider sistema() must return it too.
    const impresion::SistemaPtr a = impresion::_sistema_real();
    EXPECT_EQ(impresion::_sistema_real(), a);
    EXPECT_EQ(impresion::sistema(), a);
}

}  // namespace
