-- A KAVRO shop's history, made inside PostgreSQL: sales de..ate already sent (online and
-- xml_online true), 5 standing items and 2 payments each, one in ten cancelled, and one
-- authorised NFC-e already sent for every fifth sale, with the XML the issuer keeps
-- (nfeProc: items, totals, signature, protocol; about 4 KB, different in every row).
-- Loaded after tests/fixtures/kavro/[0-9]*.sql, seed_empresa.sql and the reference rows of
-- bench/drain/seed-kavro.sql (users, payment methods, products); run again with a higher
-- range to grow the same history.
--   psql -v de=1 -v ate=20000 -v produtos=2000 -f seed-historia.sql

INSERT INTO venda (ven_001, sit_001, ven_004, ven_007, ven_008, ven_009, ven_024, ven_027, nro_pessoas,
                   nro_couvert_f, nro_couvert_m, integracao, usu_001_1, usu_001_3, dat_001_3, id_justificativa,
                   tipofiscal, xml_online, online)
SELECT s,
       CASE WHEN s % 10 = 0 THEN 2 ELSE 1 END,
       timestamp '2023-01-02 11:00:00' + (s * interval '37 seconds'),
       CASE WHEN s % 6 = 0 THEN 5.00 ELSE 0.00 END,
       round(((s % 53) * 0.77)::numeric, 2),
       round((30 + (s % 211) * 1.13)::numeric, 2),
       (ARRAY['MESA', 'BALCAO', 'DELIVERY'])[1 + s % 3],
       CASE WHEN s % 7 = 0 THEN 'Mesa ' || (s % 30) || ' - sem "gelo"' ELSE NULL END,
       1 + s % 4,
       s % 2,
       s % 3,
       CASE WHEN s % 9 = 0 THEN 'iFood' ELSE NULL END,
       1 + s % 10,
       CASE WHEN s % 10 = 0 THEN 1 + (s / 10) % 10 ELSE NULL END,
       CASE WHEN s % 10 = 0 THEN timestamp '2023-01-02 11:30:00' + (s * interval '37 seconds') ELSE NULL END,
       CASE WHEN s % 20 = 0 THEN 1 + (s / 20) % 2 ELSE NULL END,
       CASE WHEN s % 5 = 0 THEN 'NFCE' ELSE NULL END,
       true,
       true
FROM generate_series(:de, :ate) s;

INSERT INTO vendaitem (ite_001, ven_001, mat_001, ite_002, ite_003, ite_005, ite_006, acrescimo, desconto, gar_001,
                       origem_pedido, sit_001)
SELECT (s - 1) * 5 + k, s, 1 + ((s * 5 + k) % :produtos),
       (1 + k % 3)::numeric(12, 3),
       round((4 + ((s + k) % 61) * 0.9)::numeric, 2),
       round(((1 + k % 3) * (4 + ((s + k) % 61) * 0.9))::numeric, 2),
       CASE WHEN k = 2 THEN 'sem cebola' ELSE NULL END,
       round((((s + k) % 10) * 0.1)::numeric, 2),
       0.00,
       CASE WHEN k = 4 THEN NULL ELSE 1 + (s + k) % 10 END,
       'GARCOM',
       4
FROM generate_series(:de, :ate) s, generate_series(1, 5) k
ORDER BY 1;

INSERT INTO encerravenda (enc_001, ven_001, dat_001)
SELECT s, s, timestamp '2023-01-02 12:00:00' + (s * interval '37 seconds')
FROM generate_series(:de, :ate) s;

INSERT INTO encerravendaitem (eni_001, enc_001, id_formapgto, ite_003)
SELECT (s - 1) * 2 + k, s, 1 + (s + k) % 4, round((10 + (s % 47) * 0.5 * k)::numeric, 2)
FROM generate_series(:de, :ate) s, generate_series(1, 2) k
ORDER BY 1;
SELECT setval(pg_get_serial_sequence('encerravendaitem', 'eni_001'), (SELECT max(eni_001) FROM encerravendaitem));

-- The NFC-e of every fifth sale. The shop's certificate is the same in every XML; the
-- keys, values, digests and signature differ from row to row.
WITH certificado AS (
    SELECT string_agg(encode(sha512(('certificado da Cantina Bom Sabor ' || i)::bytea), 'base64'), '') AS b64
    FROM generate_series(1, 21) i
), nota AS (
    SELECT ven_001 / 5 AS n, ven_001 AS s, ven_004 + interval '40 seconds' AS emitida,
           '3523011234567800019065001' || lpad((ven_001 / 5)::text, 9, '0') || '1'
               || lpad((ven_001 % 100000000)::text, 8, '0') || ((ven_001 * 7) % 10)::text AS chave,
           ven_009 AS total
    FROM venda
    WHERE ven_001 BETWEEN :de AND :ate AND ven_001 % 5 = 0
)
INSERT INTO nfce (id, numero, serie, chave_acesso, xml, situacao, dhrecbto, vl_total_nfce, ambiente, online)
SELECT n, n, 1, chave,
       '<?xml version="1.0" encoding="UTF-8"?>' || E'\r\n' ||
       '<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><NFe xmlns="http://www.portalfiscal.inf.br/nfe">'
       || '<infNFe Id="NFe' || chave || '" versao="4.00"><ide><cUF>35</cUF><cNF>' || lpad((s % 100000000)::text, 8, '0')
       || '</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>' || n || '</nNF><dhEmi>'
       || to_char(emitida, 'YYYY-MM-DD"T"HH24:MI:SS') || '-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>'
       || '<cMunFG>3550308</cMunFG><tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>' || ((s * 7) % 10)
       || '</cDV><tpAmb>1</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres><procEmi>0</procEmi>'
       || '<verProc>KAVRO 5.2</verProc></ide><emit><CNPJ>12345678000190</CNPJ><xNome>Cantina Bom Sabor Ltda</xNome>'
       || '<xFant>Cantina Bom Sabor</xFant><enderEmit><xLgr>Rua Conceição</xLgr><nro>120</nro><xBairro>Centro</xBairro>'
       || '<cMun>3550308</cMun><xMun>São Paulo</xMun><UF>SP</UF><CEP>01010000</CEP></enderEmit><IE>110042490114</IE>'
       || '<CRT>1</CRT></emit>'
       || (SELECT string_agg('<det nItem="' || k || '"><prod><cProd>P' || lpad(m.mat_001::text, 6, '0')
                             || '</cProd><cEAN>SEM GTIN</cEAN><xProd>' || m.mat_003 || '</xProd><NCM>21069090</NCM>'
                             || '<CFOP>5102</CFOP><uCom>UN</uCom><qCom>' || (1 + k % 3) || '.0000</qCom><vUnCom>'
                             || round((4 + ((s + k) % 61) * 0.9)::numeric, 2) || '</vUnCom><vProd>'
                             || round(((1 + k % 3) * (4 + ((s + k) % 61) * 0.9))::numeric, 2)
                             || '</vProd><indTot>1</indTot></prod><imposto><ICMS><ICMSSN102><orig>0</orig>'
                             || '<CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISOutr><CST>99</CST></PISOutr></PIS>'
                             || '<COFINS><COFINSOutr><CST>99</CST></COFINSOutr></COFINS></imposto></det>', '' ORDER BY k)
           FROM generate_series(1, 5) k JOIN materiais m ON m.mat_001 = 1 + ((s * 5 + k) % :produtos))
       || '<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vProd>' || total || '</vProd><vNF>' || total
       || '</vNF></ICMSTot></total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>0'
       || (1 + s % 4) || '</tPag><vPag>' || total || '</vPag></detPag></pag><infAdic><infCpl>Obrigado pela '
       || 'preferência! Mesa ' || (s % 30) || '</infCpl></infAdic></infNFe><infNFeSupl><qrCode><![CDATA['
       || 'https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=' || chave || '|2|1|1|'
       || encode(sha512(('qr' || s)::bytea), 'hex') || ']]></qrCode></infNFeSupl>'
       || '<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo><CanonicalizationMethod '
       || 'Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><SignatureMethod '
       || 'Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/><Reference URI="#NFe' || chave || '"><DigestValue>'
       || encode(decode(md5('digest' || s), 'hex'), 'base64') || '</DigestValue></Reference></SignedInfo>'
       || '<SignatureValue>'
       || encode(sha512(('a' || s)::bytea) || sha512(('b' || s)::bytea) || sha512(('c' || s)::bytea)
                 || sha512(('d' || s)::bytea), 'base64')
       || '</SignatureValue><KeyInfo><X509Data><X509Certificate>' || (SELECT b64 FROM certificado)
       || '</X509Certificate></X509Data></KeyInfo></Signature></NFe>' || E'\r\n'
       || '<protNFe versao="4.00"><infProt><tpAmb>1</tpAmb><verAplic>SP_NFCE_PL_009_V400</verAplic><chNFe>' || chave
       || '</chNFe><dhRecbto>' || to_char(emitida + interval '2 seconds', 'YYYY-MM-DD"T"HH24:MI:SS')
       || '-03:00</dhRecbto><nProt>1352300' || lpad(n::text, 8, '0') || '</nProt><digVal>'
       || encode(decode(md5('digest' || s), 'hex'), 'base64')
       || '</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>' || E'\r\n'
       || '</nfeProc>',
       'Autorizada',
       to_char(emitida + interval '2 seconds', 'YYYY-MM-DD"T"HH24:MI:SS') || '-03:00',
       total, 0, true
FROM nota;
SELECT setval('nfce_id_seq', (SELECT max(id) FROM nfce));
