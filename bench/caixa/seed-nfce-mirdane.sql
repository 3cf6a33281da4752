-- MIRDANE NFC-e for the till benchmark, made inside Firebird: one authorised NFC-e
-- for every fifth sale of bench/drain/seed-mirdane.sql, with the XML the issuer keeps
-- (nfeProc: items, totals, signature, protocol; about 4 KB, different in every row).
-- bench/till puts the number of sales in place of @VENDAS@.
SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE n INTEGER = 1;
  DECLARE k INTEGER;
  DECLARE p INTEGER;
  DECLARE chave VARCHAR(44);
  DECLARE dets VARCHAR(2200);
  DECLARE cert VARCHAR(1800);
  DECLARE xml VARCHAR(6000);
BEGIN
  -- The shop's certificate: the same in every XML.
  cert = '';
  k = 1;
  WHILE (k <= 24) DO BEGIN
    cert = cert || 'MIIH' || LPAD(CAST(k * 7919 AS VARCHAR(8)), 8, '0') || 'Q2FudGluYUJvbVNhYm9yTHRkYUFDLUNlcnRpc2lnbg+/';
    k = k + 1;
  END
  WHILE (n * 5 <= @VENDAS@) DO BEGIN
    chave = '3524031234567800019065001' || LPAD(CAST(n AS VARCHAR(9)), 9, '0') || '1'
            || LPAD(CAST(MOD(n * 7919, 100000000) AS VARCHAR(8)), 8, '0') || MOD(n * 7, 10);
    dets = '';
    k = 1;
    WHILE (k <= 5) DO BEGIN
      p = 1 + MOD(n * 25 + k, 2000);
      dets = dets || '<det nItem="' || k || '"><prod><cProd>' || p || '</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto '
             || p || '</xProd><NCM>21069090</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>' || (1 + MOD(k, 3))
             || '.0000</qCom><vUnCom>' || (4 + MOD(n + k, 61) * 0.9) || '</vUnCom><vProd>'
             || ((1 + MOD(k, 3)) * (4 + MOD(n + k, 61) * 0.9)) || '</vProd><indTot>1</indTot></prod><imposto><ICMS>'
             || '<ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISOutr><CST>99</CST></PISOutr>'
             || '</PIS><COFINS><COFINSOutr><CST>99</CST></COFINSOutr></COFINS></imposto></det>';
      k = k + 1;
    END
    xml = '<?xml version="1.0" encoding="UTF-8"?><nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00">'
          || '<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe Id="NFe' || chave || '" versao="4.00"><ide>'
          || '<cUF>35</cUF><cNF>' || LPAD(CAST(MOD(n * 7919, 100000000) AS VARCHAR(8)), 8, '0')
          || '</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>' || n
          || '</nNF><dhEmi>2024-03-05T14:22:10-03:00</dhEmi><tpNF>1</tpNF><tpAmb>1</tpAmb></ide><emit><CNPJ>'
          || '12345678000190</CNPJ><xNome>Mercado Bom Preço Ltda</xNome><enderEmit><xLgr>Rua Conceição</xLgr>'
          || '<nro>120</nro><xMun>São Paulo</xMun><UF>SP</UF></enderEmit></emit>' || dets
          || '<total><ICMSTot><vNF>' || (30 + MOD(n * 5, 211) * 1.13) || '</vNF></ICMSTot></total></infNFe>'
          || '<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo><Reference URI="#NFe' || chave
          || '"><DigestValue>' || HASH('digest' || n) || '</DigestValue></Reference></SignedInfo><SignatureValue>'
          || HASH('a' || n) || HASH('b' || n) || HASH('c' || n) || HASH('d' || n)
          || '</SignatureValue><KeyInfo><X509Data><X509Certificate>' || cert
          || '</X509Certificate></X509Data></KeyInfo></Signature></NFe><protNFe versao="4.00"><infProt><chNFe>'
          || chave || '</chNFe><dhRecbto>2024-03-05T14:22:12-03:00</dhRecbto><nProt>1352400'
          || LPAD(CAST(n AS VARCHAR(8)), 8, '0') || '</nProt><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e'
          || '</xMotivo></infProt></protNFe></nfeProc>';
    INSERT INTO NFC_E (ID, N_VENDA, NUMERO_NFC_E, SERIE, CHAVE, XML, DOCUMENTO, TIPO, STATUS, SITUACAO_ENVIO,
                       DTH_EMISSAO, ONLINE)
    VALUES (:n, :n * 5, :n, 1, :chave, :xml, 'NFC-E', 'V', '6000', 'ENVIADA', '2024-03-05 14:22:10.0000', 0);
    n = n + 1;
  END
END^
SET TERM ; ^
COMMIT;
