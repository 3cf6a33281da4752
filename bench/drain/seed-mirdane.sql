-- Pending MIRDANE data for the drain benchmark, made inside Firebird.
-- Loaded after tests/fixtures/mirdane/[0-9]*.sql and seed_empresa.sql; bench/run
-- puts the counts in place of @VENDAS@ and @PRODUTOS@.
-- Every sale is finished ("F") with 5 items and 2 payments; names carry accents,
-- apostrophes, commas and slashes, some observations a line break.

SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE g INTEGER;
  DECLARE k INTEGER;
BEGIN
  g = 1;
  WHILE (g <= 10) DO BEGIN
    INSERT INTO USUARIO (COD_USER, NOME, DESC_USUARIO)
    VALUES (:g, 'Operador ' || :g || ' ' || TRIM(IIF(MOD(:g, 2) = 0, 'Conceição', 'Araújo')), 'op' || :g);
    g = g + 1;
  END
  INSERT INTO FORMA_PAGAMENTO (INDICE_SAT, DESCRICAO) VALUES (1, 'Dinheiro');
  INSERT INTO FORMA_PAGAMENTO (INDICE_SAT, DESCRICAO) VALUES (3, 'Cartão de Crédito');
  INSERT INTO FORMA_PAGAMENTO (INDICE_SAT, DESCRICAO) VALUES (4, 'Cartão de Débito');
  INSERT INTO FORMA_PAGAMENTO (INDICE_SAT, DESCRICAO) VALUES (17, 'PIX');
  g = 1;
  WHILE (g <= 20) DO BEGIN
    INSERT INTO GRUPO (COD_GRUPO, DESC_GRUPO)
    VALUES (:g, 'Grupo ' || :g || ' ' || TRIM(IIF(MOD(:g, 3) = 0, 'Frios, Laticínios', 'Mercearia/Secos')));
    g = g + 1;
  END

  g = 1;
  WHILE (g <= @PRODUTOS@) DO BEGIN
    INSERT INTO PRODUTO (COD_PROD, DESC_PROD, COD_GRUPO, ESTOQUE_MINIMO, ATIVO, TIPO_PROD)
    VALUES (:g,
            DECODE(MOD(:g, 5), 0, 'Café ''Extra'', 500g', 1, 'Pão de forma', 2, 'Açúcar cristal 1kg',
                   3, 'Leite UHT´ integral', 'Sabão em pó, 1kg') || ' ' || :g,
            IIF(MOD(:g, 50) = 0, NULL, 1 + MOD(:g, 20)),
            MOD(:g, 7), IIF(MOD(:g, 25) = 0, 0, 1), 'PRODUTO');
    INSERT INTO ESTOQUE (ID, COD_PROD, EAN13, UND_VENDA, QTDE, VAL_CUSTO, VAL_VENDA, VALOR_ATACADO, ONLINE)
    VALUES (:g, :g, IIF(MOD(:g, 4) = 0, NULL, 7890000000000 + :g), IIF(MOD(:g, 40) = 0, NULL, 'UN'),
            MOD(:g, 113) * 1.5, 2 + MOD(:g, 89) * 0.61, 5 + MOD(:g, 97) * 1.37, 4 + MOD(:g, 97) * 1.2, 0);
    g = g + 1;
  END

  g = 1;
  WHILE (g <= @VENDAS@) DO BEGIN
    INSERT INTO VENDA (N_VENDA, STATUS, ORIGEM, DATA_VENDA, HORA_VENDA, DESCONTO, ACRESCIMO, VAL_TOTAL, OBSERVACAO,
                       COD_FUNC, COD_ADMIN, DATA_CANCELAMENTO, HORA_CANCELAMENTO, ONLINE)
    VALUES (:g, 'F', DECODE(MOD(:g, 3), 0, 'PDV', 1, 'PEDIDO', 'DELIVERY'),
            DATEADD(:g / 5000 DAY TO DATE '2024-03-05'), DATEADD(MOD(:g * 7, 86400) SECOND TO TIME '00:00:00'),
            IIF(MOD(:g, 6) = 0, 5, 0), MOD(:g, 53) * 0.77, 30 + MOD(:g, 211) * 1.13,
            IIF(MOD(:g, 7) = 0, 'Entregar na portaria' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'Apto "12"/B', NULL),
            1 + MOD(:g, 10), NULL, NULL, NULL, 0);
    k = 1;
    WHILE (k <= 5) DO BEGIN
      INSERT INTO ITEM_VENDA (ID_ITEM, N_VENDA, COD_PROD, EAN13, QTDE, VAL_PROD, TOTAL_PROD, ACRESCIMO, DESCONTO, UND,
                              STATUS)
      VALUES ((:g - 1) * 5 + :k, :g, 1 + MOD(:g * 5 + :k, @PRODUTOS@),
              IIF(:k = 3, NULL, 7890000000000 + MOD(:g * 5 + :k, @PRODUTOS@)), 1 + MOD(:k, 3),
              4 + MOD(:g + :k, 61) * 0.9, (1 + MOD(:k, 3)) * (4 + MOD(:g + :k, 61) * 0.9), MOD(:g + :k, 10) * 0.1, 0,
              IIF(:k = 4, 'KG', 'UN'), 'F');
      k = k + 1;
    END
    INSERT INTO PAGAMENTO_VENDA (ID, N_VENDA, FORMA_PAGAMENTO, VALOR_PAGO, STATUS)
    VALUES ((:g - 1) * 2 + 1, :g, DECODE(MOD(:g, 4), 0, 1, 1, 3, 2, 4, 17), 10 + MOD(:g, 47) * 0.5, 'F');
    INSERT INTO PAGAMENTO_VENDA (ID, N_VENDA, FORMA_PAGAMENTO, VALOR_PAGO, STATUS)
    VALUES ((:g - 1) * 2 + 2, :g, DECODE(MOD(:g + 1, 4), 0, 1, 1, 3, 2, 4, 17), 10 + MOD(:g, 47), 'F');
    g = g + 1;
  END
END^
SET TERM ; ^
COMMIT;
SET STATISTICS INDEX IDX_ITEM_VENDA_N_VENDA;
SET STATISTICS INDEX IDX_PAGAMENTO_VENDA_N_VENDA;
SET STATISTICS INDEX IDX_ESTOQUE_COD_PROD;
COMMIT;
