-- Yesterday at the MIRDANE till, none of it sent yet: 320 sales between 07:00
-- and 21:00 with 1 to 6 items and 1 or 2 payments each, some with a discount,
-- some cancelled by the manager, a few items removed before closing, and three
-- sales still open (these never travel). Every closed sale has its fiscal
-- coupon: a SAT CF-e at till 1, an NFC-e at till 2, with its XML; cancelled
-- sales have the cancelled document. Then the NF-e issued to wholesale
-- customers and the suppliers' invoices received during the day.
-- The numbers are made from the sale's number, so every run seeds the same day.

SET TERM ^ ;
EXECUTE BLOCK AS
    DECLARE n INTEGER = 0;
    DECLARE venda INTEGER;
    DECLARE dia DATE;
    DECLARE hora TIME;
    DECLARE st CHAR(1);
    DECLARE origem VARCHAR(10);
    DECLARE itens INTEGER;
    DECLARE i INTEGER;
    DECLARE prod INTEGER;
    DECLARE und VARCHAR(6);
    DECLARE ean VARCHAR(14);
    DECLARE preco NUMERIC(15,2);
    DECLARE qtde NUMERIC(15,3);
    DECLARE total_item NUMERIC(15,2);
    DECLARE st_item CHAR(1);
    DECLARE total NUMERIC(15,2);
    DECLARE desconto NUMERIC(15,2);
    DECLARE pago NUMERIC(15,2);
    DECLARE forma SMALLINT;
    DECLARE doc VARCHAR(5);
    DECLARE chave VARCHAR(47);
    DECLARE numero INTEGER;
    DECLARE quando VARCHAR(30);
    DECLARE xml VARCHAR(8000);
BEGIN
    dia = CURRENT_DATE - 1;
    WHILE (n < 323) DO
    BEGIN
        n = n + 1;
        venda = 20000 + n;
        hora = CAST('07:00:00' AS TIME) + n * 155 + MOD(n * 37, 90);
        st = 'F';
        IF (MOD(n * 7, 41) = 3) THEN st = 'C';
        IF (n > 320) THEN st = 'A';
        origem = CASE MOD(n, 10) WHEN 7 THEN 'DELIVERY' WHEN 9 THEN 'PEDIDO' ELSE 'PDV' END;

        itens = 1 + MOD(n * 13, 6);
        total = 0;
        i = 0;
        WHILE (i < itens) DO
        BEGIN
            i = i + 1;
            prod = 1 + MOD(n * 31 + i * 17, 60);
            SELECT UND_VENDA, EAN13, VAL_VENDA FROM ESTOQUE WHERE COD_PROD = :prod INTO :und, :ean, :preco;
            IF (und = 'KG') THEN
                qtde = 0.150 + MOD(n * 11 + i * 7, 120) * 0.010;
            ELSE
                qtde = 1 + MOD(n + i, 3);
            total_item = CAST(qtde * preco AS NUMERIC(15,2));
            st_item = st;
            IF (st = 'F' AND MOD(n + i, 29) = 0) THEN st_item = 'X';
            INSERT INTO ITEM_VENDA (ID_ITEM, N_VENDA, COD_PROD, EAN13, QTDE, VAL_PROD, TOTAL_PROD, ACRESCIMO, DESCONTO, UND, STATUS)
            VALUES (:venda * 10 + :i, :venda, :prod, :ean, :qtde, :preco, :total_item, 0, 0, :und, :st_item);
            IF (st_item <> 'X') THEN total = total + total_item;
        END

        desconto = 0;
        IF (MOD(n, 15) = 0) THEN desconto = CAST(total * 0.05 AS NUMERIC(15,2));
        total = total - desconto;

        INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, DESCONTO, ACRESCIMO, VAL_TOTAL, OBSERVACAO,
                           COD_FUNC, COD_ADMIN, DATA_CANCELAMENTO, HORA_CANCELAMENTO, ONLINE)
        VALUES (:venda, :st, :origem, :dia, :hora, :desconto, 0, :total,
                CASE WHEN :origem = 'DELIVERY' THEN 'Entregar na Rua das Acácias, ' || (100 + MOD(:n * 7, 800)) ELSE NULL END,
                1 + MOD(:n, 2),
                CASE WHEN :st = 'C' THEN 3 ELSE NULL END,
                CASE WHEN :st = 'C' THEN :dia ELSE NULL END,
                CASE WHEN :st = 'C' THEN :hora + 240 ELSE NULL END, 0);

        IF (st <> 'A') THEN
        BEGIN
            -- Payments: larger sales are often split between cash and a card.
            forma = CASE MOD(n, 5) WHEN 0 THEN 1 WHEN 1 THEN 4 WHEN 2 THEN 17 WHEN 3 THEN 3 ELSE 10 END;
            IF (MOD(n, 4) = 0 AND total > 30) THEN
            BEGIN
                pago = 20;
                INSERT INTO PAGAMENTO_VENDA (ID, N_VENDA, FORMA_PAGAMENTO, VALOR_PAGO, STATUS)
                VALUES (:venda * 10 + 1, :venda, 1, :pago, 'F');
                INSERT INTO PAGAMENTO_VENDA (ID, N_VENDA, FORMA_PAGAMENTO, VALOR_PAGO, STATUS)
                VALUES (:venda * 10 + 2, :venda, CASE WHEN :forma = 1 THEN 4 ELSE :forma END, :total - :pago, 'F');
            END
            ELSE
                INSERT INTO PAGAMENTO_VENDA (ID, N_VENDA, FORMA_PAGAMENTO, VALOR_PAGO, STATUS)
                VALUES (:venda * 10 + 1, :venda, :forma, :total, 'F');

            -- The fiscal coupon of the sale.
            doc = CASE WHEN MOD(n, 2) = 1 THEN 'SAT' ELSE 'NFC-E' END;
            numero = 4100 + n;
            quando = CAST(dia AS VARCHAR(10)) || ' ' || SUBSTRING(CAST(hora + 20 AS VARCHAR(13)) FROM 1 FOR 8) || '.0000';
            IF (doc = 'SAT') THEN
                chave = 'CFe35' || LPAD(EXTRACT(YEAR FROM dia) - 2000, 2, '0') || LPAD(EXTRACT(MONTH FROM dia), 2, '0') ||
                        '45723174000110' || '59' || '900004019' || LPAD(numero, 6, '0') || LPAD(MOD(n * 7919, 1000000), 6, '0') || MOD(n, 10);
            ELSE
                chave = '35' || LPAD(EXTRACT(YEAR FROM dia) - 2000, 2, '0') || LPAD(EXTRACT(MONTH FROM dia), 2, '0') ||
                        '45723174000110' || '65' || '002' || LPAD(numero, 9, '0') || '1' || LPAD(MOD(n * 104729, 100000000), 8, '0') || MOD(n, 10);
            xml = '<?xml version="1.0" encoding="UTF-8"?>' || ASCII_CHAR(13) || ASCII_CHAR(10) ||
                  CASE WHEN doc = 'SAT'
                       THEN '<CFe><infCFe Id="' || chave || '" versao="0.08"><ide><cUF>35</cUF><nserieSAT>900004019</nserieSAT><nCFe>' ||
                            LPAD(numero, 6, '0') || '</nCFe><dEmi>' || REPLACE(CAST(dia AS VARCHAR(10)), '-', '') || '</dEmi></ide>' ||
                            '<emit><CNPJ>45723174000110</CNPJ><xNome>Mercado Bom Preço Comércio de Alimentos Ltda</xNome></emit>' ||
                            '<total><vCFe>' || total || '</vCFe></total></infCFe></CFe>'
                       ELSE '<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe' || chave ||
                            '" versao="4.00"><ide><mod>65</mod><serie>2</serie><nNF>' || numero || '</nNF><dhEmi>' ||
                            CAST(dia AS VARCHAR(10)) || 'T' || SUBSTRING(CAST(hora + 20 AS VARCHAR(13)) FROM 1 FOR 8) ||
                            '-03:00</dhEmi></ide><emit><CNPJ>45723174000110</CNPJ><xNome>Mercado Bom Preço Comércio de Alimentos Ltda</xNome></emit>' ||
                            '<total><ICMSTot><vNF>' || total || '</vNF></ICMSTot></total></infNFe></NFe>' ||
                            '<protNFe versao="4.00"><infProt><chNFe>' || chave || '</chNFe><cStat>100</cStat>' ||
                            '<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>'
                  END;
            INSERT INTO NFC_E (ID, N_VENDA, NUMERO_NFC_E, SERIE, CHAVE, XML, DOCUMENTO, TIPO, STATUS, SITUACAO_ENVIO,
                               DTH_EMISSAO, DATA, HORA, ONLINE)
            VALUES (:n, :venda, :numero, CASE WHEN :doc = 'SAT' THEN 900004019 ELSE 2 END, :chave, :xml, :doc,
                    CASE WHEN :st = 'C' THEN 'C' ELSE 'V' END,
                    CASE WHEN :st = 'C' THEN '7000' ELSE '6000' END,
                    CASE WHEN :st = 'C' THEN 'CANCELADA' ELSE 'ENVIADA' END,
                    :quando, :dia, :hora + 20, 0);
        END
    END

    -- NF-e issued to wholesale customers (one of them cancelled the same day).
    n = 0;
    WHILE (n < 6) DO
    BEGIN
        n = n + 1;
        numero = 870 + n;
        total = 380 + n * 211.37;
        chave = '35' || LPAD(EXTRACT(YEAR FROM dia) - 2000, 2, '0') || LPAD(EXTRACT(MONTH FROM dia), 2, '0') ||
                '45723174000110' || '55' || '001' || LPAD(numero, 9, '0') || '1' || LPAD(n * 1234567, 8, '0') || MOD(n, 10);
        INSERT INTO NFE (NUMERO, SERIE, AMBIENTE, CODIGO_NUMERICO, CHAVE_ACESSO, XML, SITUACAO, DTHR_EMISSAO, VL_TOTAL_NF, ONLINE)
        VALUES (:numero, 1, 0, LPAD(:n * 1234567, 8, '0'), :chave,
                '<?xml version="1.0" encoding="UTF-8"?><nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe' ||
                :chave || '" versao="4.00"><ide><mod>55</mod><serie>1</serie><nNF>' || :numero ||
                '</nNF><natOp>Venda de mercadoria</natOp></ide><emit><CNPJ>45723174000110</CNPJ></emit>' ||
                '<dest><xNome>Lanchonete Esquina do Sabor ' || :n || '</xNome></dest><total><ICMSTot><vNF>' || :total ||
                '</vNF></ICMSTot></total></infNFe></NFe></nfeProc>',
                CASE WHEN :n = 4 THEN 'Cancelada' ELSE 'Enviada' END,
                DATEADD(:n HOUR TO (:dia + CAST('09:30:00' AS TIME))), :total, 0);
    END
END^
SET TERM ; ^

-- Suppliers and the invoices they delivered during the day.
INSERT INTO FORNECEDOR (COD_FORN, DESC_FORN, CNPJ) VALUES (1, 'Distribuidora Alimentos Paulista Ltda', '61.092.441/0001-07');
INSERT INTO FORNECEDOR (COD_FORN, DESC_FORN, CNPJ) VALUES (2, 'Laticínios Serra Azul S.A.', '08.553.278/0001-56');
INSERT INTO FORNECEDOR (COD_FORN, DESC_FORN, CNPJ) VALUES (3, 'Bebidas Tietê Comercial Ltda', '33.417.905/0002-20');
INSERT INTO FORNECEDOR (COD_FORN, DESC_FORN, CNPJ) VALUES (4, 'Higiene & Limpeza Central Eireli', '17.860.342/0001-91');

SET TERM ^ ;
EXECUTE BLOCK AS
    DECLARE n INTEGER = 0;
    DECLARE dia DATE;
    DECLARE chave VARCHAR(44);
    DECLARE total NUMERIC(15,2);
BEGIN
    dia = CURRENT_DATE - 1;
    WHILE (n < 8) DO
    BEGIN
        n = n + 1;
        total = 450 + MOD(n * 7919, 3000) + 0.45;
        chave = '35' || LPAD(EXTRACT(YEAR FROM dia) - 2000, 2, '0') || LPAD(EXTRACT(MONTH FROM dia), 2, '0') ||
                LPAD(10000000000000 + n * 1111111111, 14, '0') || '55' || '001' || LPAD(55000 + n, 9, '0') || '1' ||
                LPAD(n * 7654321, 8, '0') || MOD(n * 3, 10);
        INSERT INTO ENTRADA_NF (ID, N_NOTA, SERIE_NFE, CHAVE_NFE, XML, DATA_EMISSAO, VALOR_TOTAL, COD_FORN, ONLINE)
        VALUES (:n, 55000 + :n, 1, :chave,
                '<?xml version="1.0" encoding="UTF-8"?><nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe' ||
                :chave || '" versao="4.00"><ide><mod>55</mod><nNF>' || (55000 + :n) ||
                '</nNF><natOp>Venda de mercadoria adquirida de terceiros</natOp></ide><dest><CNPJ>45723174000110</CNPJ></dest>' ||
                '<total><ICMSTot><vNF>' || :total || '</vNF></ICMSTot></total></infNFe></NFe></nfeProc>',
                :dia, :total, 1 + MOD(:n, 4), 0);
    END
END^
SET TERM ; ^
