-- Yesterday at a restaurant on KAVRO, none of it sent yet: the menu with its
-- stock, 260 sales between 11:00 and 23:30 (tables, counter and delivery) with
-- their items, waiters and payments, some cancelled with a justification, a few
-- tables still open (these never travel); the fiscal coupon of every closed
-- sale (SAT CF-e at the counter till, NFC-e at the others) with its XML, the
-- cancellation events of the NFC-e, voided number ranges, NF-e issued for
-- catering orders with their events, and the suppliers' invoices.
-- The numbers are made from the sale's number, so every run seeds the same day.

INSERT INTO empresas (emp_001, emp_002, emp_003, emp_004)
VALUES (1, 'Cantina Vila Madalena Restaurante Ltda', 'Cantina Vila Madalena', '27.184.593/0001-46');

INSERT INTO usuarios (usu_001, usu_002) VALUES (1, 'Renata Alves'), (2, 'Diego Santos'), (3, 'Márcia Rocha'),
    (4, 'João Pedro'), (5, 'Luana Ferreira'), (9, 'Gerente Sérgio');
INSERT INTO tipo_justificativa (id, nome) VALUES (1, 'Cliente desistiu do pedido'), (2, 'Pedido lançado em duplicidade'),
    (3, 'Demora na entrega');
INSERT INTO formapgto (for_001, for_002) VALUES (1, 'Dinheiro'), (2, 'Cartão de Crédito'), (3, 'Cartão de Débito'),
    (4, 'PIX'), (5, 'Vale Refeição');

INSERT INTO categoria (cat_001, cat_002) VALUES (1, 'Pratos principais'), (2, 'Massas'), (3, 'Pizzas'),
    (4, 'Bebidas'), (5, 'Sobremesas'), (6, 'Entradas');
INSERT INTO unidades (uni_001, uni_002, uni_003) VALUES (1, 'Unidade', 'UN'), (2, 'Porção', 'POR'), (3, 'Quilograma', 'KG');

INSERT INTO materiais (mat_001, mat_003, mat_004, gtin, cat_001, uni_001, mat_008, mat_012, mat_014, mat_016, sit_001, online)
SELECT m.n, m.descricao, 'P' || lpad(m.n::text, 4, '0'),
       CASE WHEN m.cat = 4 THEN '789' || lpad((m.n * 7919)::text, 9, '0') || '3' END,
       m.cat, CASE WHEN m.cat IN (4, 5) THEN 1 ELSE 2 END, m.preco, round(m.preco * 0.38, 2),
       CASE WHEN m.cat = 4 THEN 24 ELSE 0 END, CASE WHEN m.cat = 4 THEN 40 + (m.n * 37) % 150 ELSE 0 END,
       CASE WHEN m.n = 44 THEN 1 ELSE 4 END, false
FROM (VALUES
    (1, 'Filé à parmegiana com arroz e fritas', 1, 68.90), (2, 'Picanha na chapa para dois', 1, 139.00),
    (3, 'Frango grelhado com legumes', 1, 45.90), (4, 'Bacalhau à Gomes de Sá', 1, 98.00),
    (5, 'Moqueca de peixe', 1, 89.90), (6, 'Feijoada completa', 1, 59.90),
    (7, 'Risoto de cogumelos', 1, 62.00), (8, 'Salmão ao molho de maracujá', 1, 84.50),
    (9, 'Espaguete à bolonhesa', 2, 42.90), (10, 'Lasanha de berinjela', 2, 48.00),
    (11, 'Nhoque ao sugo', 2, 39.90), (12, 'Fettuccine ao molho branco', 2, 46.50),
    (13, 'Ravióli de queijo com manteiga e sálvia', 2, 52.00), (14, 'Pizza margherita', 3, 58.00),
    (15, 'Pizza calabresa', 3, 56.00), (16, 'Pizza quatro queijos', 3, 64.00),
    (17, 'Pizza portuguesa', 3, 62.00), (18, 'Pizza de rúcula com tomate seco', 3, 66.00),
    (19, 'Água mineral sem gás 500ml', 4, 6.00), (20, 'Água com gás 500ml', 4, 6.50),
    (21, 'Refrigerante lata 350ml', 4, 7.50), (22, 'Suco natural de laranja', 4, 11.00),
    (23, 'Suco de maracujá', 4, 11.00), (24, 'Cerveja long neck', 4, 13.90),
    (25, 'Chope 300ml', 4, 12.50), (26, 'Caipirinha de limão', 4, 22.00),
    (27, 'Taça de vinho tinto', 4, 29.00), (28, 'Café expresso', 4, 6.90),
    (29, 'Pudim de leite', 5, 16.00), (30, 'Petit gâteau com sorvete', 5, 29.90),
    (31, 'Tiramisù', 5, 26.00), (32, 'Sorvete duas bolas', 5, 14.00),
    (33, 'Mousse de maracujá', 5, 15.00), (34, 'Bruschetta de tomate', 6, 28.00),
    (35, 'Porção de fritas', 6, 32.00), (36, 'Bolinho de bacalhau (6 un)', 6, 39.00),
    (37, 'Carpaccio', 6, 44.00), (38, 'Couvert (pão, manteiga e azeite)', 6, 12.00),
    (39, 'Salada caprese', 6, 36.00), (40, 'Polenta frita', 6, 27.00),
    (41, 'Isca de peixe', 6, 45.00), (42, 'Provolone à milanesa', 6, 38.00),
    (43, 'Limonada suíça', 4, 13.00), (44, 'Vinho da casa (garrafa) - fora do cardápio', 4, 79.00)
) AS m(n, descricao, cat, preco);

DO $$
DECLARE
    dia date := current_date - 1;
    n integer;
    v_venda integer;
    aberta timestamp;
    sit integer;
    v_tipo text;
    itens integer;
    i integer;
    prod integer;
    preco numeric(12,2);
    qtde numeric(12,3);
    total_item numeric(12,2);
    sit_item integer;
    v_total numeric(12,2);
    servico numeric(12,2);
    pessoas integer;
    fechada timestamp;
    pago numeric(12,2);
    forma integer;
    v_chave text;
    v_numero integer;
    emitida timestamp;
    nfce_id integer;
BEGIN
    FOR n IN 1..263 LOOP
        v_venda := 30000 + n;
        aberta := dia + time '11:00' + make_interval(secs => n * 170 + (n * 37) % 120);
        sit := CASE WHEN (n * 7) % 37 = 5 THEN 2 WHEN n > 260 THEN 0 ELSE 1 END;
        v_tipo := CASE n % 6 WHEN 0 THEN 'BALCAO' WHEN 5 THEN 'DELIVERY' ELSE 'MESA' END;
        pessoas := CASE WHEN v_tipo = 'MESA' THEN 1 + (n * 5) % 5 ELSE 1 END;

        itens := 1 + (n * 13) % 7;
        v_total := 0;
        FOR i IN 1..itens LOOP
            prod := 1 + (n * 31 + i * 17) % 43;
            SELECT mat_008 INTO preco FROM materiais WHERE mat_001 = prod;
            qtde := 1 + (n + i) % 2;
            total_item := round(qtde * preco, 2);
            sit_item := CASE WHEN (n + i) % 31 = 0 THEN 3 ELSE 4 END;
            INSERT INTO vendaitem (ite_001, ven_001, mat_001, ite_002, ite_003, ite_005, ite_006, acrescimo, desconto,
                                   gar_001, origem_pedido, sit_001)
            VALUES (v_venda * 10 + i, v_venda, prod, qtde, preco, total_item,
                    CASE WHEN (n + i) % 11 = 0 THEN 'sem cebola' END, 0, 0,
                    CASE WHEN v_tipo = 'MESA' THEN 3 + (n % 3) END,
                    CASE WHEN v_tipo = 'DELIVERY' THEN 'APLICATIVO' ELSE 'SALAO' END, sit_item);
            IF sit_item = 4 THEN
                v_total := v_total + total_item;
            END IF;
        END LOOP;
        servico := CASE WHEN v_tipo = 'MESA' THEN round(v_total * 0.10, 2) ELSE 0 END;
        fechada := aberta + make_interval(mins => 25 + (n * 7) % 70);

        INSERT INTO venda (ven_001, sit_001, ven_004, ven_007, ven_008, ven_009, ven_024, ven_027, nro_pessoas,
                           nro_couvert_f, nro_couvert_m, integracao, usu_001_1, usu_001_3, dat_001_3, id_justificativa)
        VALUES (v_venda, sit, aberta, CASE WHEN n % 17 = 0 THEN round(v_total * 0.05, 2) ELSE 0 END, servico,
                v_total + servico - CASE WHEN n % 17 = 0 THEN round(v_total * 0.05, 2) ELSE 0 END,
                v_tipo, CASE WHEN v_tipo = 'DELIVERY' THEN 'Entregar na Rua Harmonia, ' || (100 + (n * 7) % 900) END,
                pessoas, CASE WHEN v_tipo = 'MESA' THEN pessoas / 2 ELSE 0 END,
                CASE WHEN v_tipo = 'MESA' THEN pessoas - pessoas / 2 ELSE 0 END,
                CASE WHEN v_tipo = 'DELIVERY' AND n % 2 = 1 THEN 'IFOOD' END,
                CASE WHEN sit > 0 THEN 1 + n % 2 END,
                CASE WHEN sit = 2 THEN 9 END, CASE WHEN sit = 2 THEN fechada END,
                CASE WHEN sit = 2 THEN 1 + n % 3 END);

        CONTINUE WHEN sit = 0;
        SELECT ven_009 INTO v_total FROM venda WHERE ven_001 = v_venda;

        -- Payments, through the sale's closing record.
        INSERT INTO encerravenda (enc_001, ven_001, dat_001) VALUES (v_venda, v_venda, fechada);
        forma := 1 + n % 5;
        IF n % 4 = 0 AND v_total > 60 THEN
            pago := round(v_total / 2, 2);
            INSERT INTO encerravendaitem (enc_001, id_formapgto, ite_003) VALUES (v_venda, forma, pago);
            INSERT INTO encerravendaitem (enc_001, id_formapgto, ite_003)
            VALUES (v_venda, CASE WHEN forma = 2 THEN 3 ELSE 2 END, v_total - pago);
        ELSE
            INSERT INTO encerravendaitem (enc_001, id_formapgto, ite_003) VALUES (v_venda, forma, v_total);
        END IF;

        -- The fiscal coupon: SAT CF-e at the counter till, NFC-e elsewhere.
        emitida := fechada + interval '40 seconds';
        IF v_tipo = 'BALCAO' OR n % 4 = 1 THEN
            v_numero := 52000 + n;
            v_chave := '35' || to_char(dia, 'YYMM') || '27184593000146' || '59' || '900006231' || lpad(v_numero::text, 6, '0')
                     || lpad(((n * 7919) % 1000000)::text, 6, '0') || (n % 10);
            UPDATE venda SET tipofiscal = 'SAT', cupom_sat = lpad(v_numero::text, 6, '0'), ven_037 = emitida, ven_038 = 'CFe' || v_chave,
                   xml = E'<?xml version="1.0" encoding="UTF-8"?>\r\n<CFe><infCFe Id="CFe' || v_chave
                         || '" versao="0.08"><ide><nserieSAT>900006231</nserieSAT><nCFe>' || lpad(v_numero::text, 6, '0')
                         || '</nCFe><dEmi>' || to_char(emitida, 'YYYYMMDD') || '</dEmi><hEmi>' || to_char(emitida, 'HH24MISS')
                         || '</hEmi></ide><emit><CNPJ>27184593000146</CNPJ><xNome>Cantina Vila Madalena Restaurante Ltda</xNome></emit>'
                         || '<total><vCFe>' || v_total || '</vCFe></total></infCFe></CFe>',
                   ven_034 = CASE WHEN sit = 2 THEN 'CFe' || v_chave END,
                   dat_001_2 = CASE WHEN sit = 2 THEN fechada + interval '5 minutes' END,
                   xml_cancelamento = CASE WHEN sit = 2 THEN
                         '<CFeCanc><infCFe chCanc="CFe' || v_chave || '"><dEmi>' || to_char(fechada, 'YYYYMMDD')
                         || '</dEmi></infCFe></CFeCanc>' END
            WHERE ven_001 = v_venda;
        ELSE
            v_numero := 7300 + n;
            v_chave := '35' || to_char(dia, 'YYMM') || '27184593000146' || '65' || '001' || lpad(v_numero::text, 9, '0') || '1'
                     || lpad(((n * 104729) % 100000000)::text, 8, '0') || (n % 10);
            INSERT INTO nfce (numero, serie, chave_acesso, xml, situacao, dhrecbto, vl_total_nfce, ambiente, online)
            VALUES (v_numero, 1, v_chave,
                    E'<?xml version="1.0" encoding="UTF-8"?>\r\n<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe'
                    || v_chave || '" versao="4.00"><ide><mod>65</mod><serie>1</serie><nNF>' || v_numero || '</nNF></ide>'
                    || '<emit><CNPJ>27184593000146</CNPJ><xNome>Cantina Vila Madalena Restaurante Ltda</xNome></emit>'
                    || '<total><ICMSTot><vNF>' || v_total || '</vNF></ICMSTot></total></infNFe></NFe><protNFe versao="4.00">'
                    || '<infProt><chNFe>' || v_chave || '</chNFe><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>'
                    || '</infProt></protNFe></nfeProc>',
                    CASE WHEN sit = 2 THEN 'Cancelada' ELSE 'Autorizada' END,
                    to_char(emitida, 'YYYY-MM-DD"T"HH24:MI:SS') || '-03:00', v_total, 0, false)
            RETURNING id INTO nfce_id;
            IF sit = 2 THEN
                INSERT INTO nfce_evento (id_nfce, sequencia, tipo, descricao, protocolo, dthrrecbto, cstat, xmotivo,
                                         observacao, xml, online)
                VALUES (nfce_id, 1, '110111', 'Cancelamento', '13526' || lpad(v_numero::text, 10, '0'),
                        fechada + interval '6 minutes', 135, 'Evento registrado e vinculado a NFC-e',
                        'Cliente desistiu do pedido',
                        '<procEventoNFe versao="1.00"><evento><infEvento><chNFe>' || v_chave
                        || '</chNFe><tpEvento>110111</tpEvento></infEvento></evento></procEventoNFe>', false);
            END IF;
        END IF;
    END LOOP;

    -- Numbers skipped by the NFC-e till, voided at the end of the day.
    INSERT INTO nfce_inutilizacao (ano, num_inicial, num_final, serie, protocolo, dthrrecbto, justificativa, xml, online)
    VALUES (to_char(dia, 'YY')::smallint, 7290, 7295, 1, '135260000101010', dia + time '23:50',
            'Falha de comunicação do terminal, numeração não utilizada', '<procInutNFe versao="4.00"/>', false),
           (to_char(dia, 'YY')::smallint, 7600, 7600, 1, '135260000101011', dia + time '23:52',
            'Numeração pulada por erro do sistema', '<procInutNFe versao="4.00"/>', false);

    -- NF-e for catering orders: one corrected, one cancelled.
    FOR n IN 1..5 LOOP
        v_numero := 410 + n;
        v_chave := '35' || to_char(dia, 'YYMM') || '27184593000146' || '55' || '001' || lpad(v_numero::text, 9, '0') || '1'
                 || lpad((n * 7654321 % 100000000)::text, 8, '0') || (n % 10);
        INSERT INTO nfe (numero, serie, chave_acesso, xml, situacao, dthr_emissao, vl_total_nf, ambiente, online)
        VALUES (v_numero, 1, v_chave,
                E'<?xml version="1.0" encoding="UTF-8"?>\r\n<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe'
                || v_chave || '"><ide><mod>55</mod><nNF>' || v_numero || '</nNF><natOp>Venda - serviço de bufê</natOp></ide>'
                || '<dest><xNome>Eventos Primavera ' || n || '</xNome></dest><total><ICMSTot><vNF>' || (900 + n * 315.5)
                || '</vNF></ICMSTot></total></infNFe></NFe></nfeProc>',
                CASE WHEN n = 3 THEN 'Cancelada' ELSE 'Autorizada' END,
                dia + time '10:00' + make_interval(hours => n), 900 + n * 315.5, 0, false);
    END LOOP;
    INSERT INTO nfe_evento (id_nota, sequencia, tipo, descricao, protocolo, dthrrecbto, cstat, xmotivo, observacao, xml, online)
    SELECT id, 1, CASE WHEN situacao = 'Cancelada' THEN '110111' ELSE '110110' END,
           CASE WHEN situacao = 'Cancelada' THEN 'Cancelamento' ELSE 'Carta de Correção' END,
           '1352600000' || numero, dthr_emissao + interval '2 hours', 135, 'Evento registrado e vinculado a NF-e',
           CASE WHEN situacao = 'Cancelada' THEN 'Evento cancelado pelo cliente'
                ELSE 'Correção do endereço de entrega: Av. Paulista, 1000' END,
           '<procEventoNFe versao="1.00"><evento><infEvento><tpEvento>' ||
           CASE WHEN situacao = 'Cancelada' THEN '110111' ELSE '110110' END || '</tpEvento></infEvento></evento></procEventoNFe>',
           false
    FROM nfe WHERE numero IN (412, 413);
    INSERT INTO nfe_inutilizacao (ano, num_inicial, num_final, serie, protocolo, dthrrecbto, justificativa, xml, online)
    VALUES (to_char(dia, 'YY')::smallint, 409, 409, 1, '135260000202020', dia + time '18:00',
            'Numeração não utilizada por falha na emissão', '<procInutNFe versao="4.00"/>', false);
END $$;

-- Suppliers and the invoices they delivered during the day.
INSERT INTO fornecedor (id_fornecedor, razao_social, nome_fantasia, cnpj) VALUES
    (1, 'Hortifruti Ceagesp Comércio Ltda', 'Hortifruti Ceagesp', '11.234.567/0001-01'),
    (2, 'Frigorífico Boi Nobre S.A.', 'Boi Nobre', '22.345.678/0001-02'),
    (3, 'Distribuidora de Bebidas Paulistana Ltda', 'Bebidas Paulistana', '33.456.789/0001-03'),
    (4, 'Laticínios Mantiqueira Ltda', 'Mantiqueira', '44.567.890/0001-04');
INSERT INTO entrada_nf (numero, serie, chave, xml, data_emissao, valor_total, id_fornecedor, online)
SELECT 88000 + g, 1,
       '35' || to_char(current_date - 1, 'YYMM') || lpad((11234567000101 + g)::text, 14, '0') || '55001'
       || lpad((88000 + g)::text, 9, '0') || '1' || lpad((g * 3456789 % 100000000)::text, 8, '0') || (g % 10),
       '<nfeProc versao="4.00"><NFe><infNFe><ide><nNF>' || (88000 + g) || '</nNF></ide><dest><CNPJ>27184593000146</CNPJ></dest>'
       || '<total><ICMSTot><vNF>' || (300 + g * 187.25) || '</vNF></ICMSTot></total></infNFe></NFe></nfeProc>',
       current_date - 1 + time '07:30' + make_interval(mins => g * 40), 300 + g * 187.25, 1 + g % 4, false
FROM generate_series(1, 7) AS g;
