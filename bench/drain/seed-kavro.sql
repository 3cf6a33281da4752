-- Pending KAVRO data for the drain benchmark, made inside PostgreSQL.
-- Loaded after tests/fixtures/kavro/[0-9]*.sql and seed_empresa.sql.
--   psql -v vendas=20000 -v produtos=20000 -f seed-kavro.sql
-- Every sale has 5 standing items and 2 payments; one sale in ten is cancelled
-- with a justification. Names carry accents, apostrophes and commas so that
-- escaping and the stock description rules are exercised.

INSERT INTO usuarios (usu_001, usu_002)
SELECT g, (ARRAY['Ana Souza', 'Bruno Lima', 'Carla Mendes', 'João Gonçalves', 'Márcia Araújo'])[1 + g % 5]
FROM generate_series(1, 10) g;

INSERT INTO tipo_justificativa (id, nome) VALUES (1, 'Cliente desistiu'), (2, 'Erro de lançamento');

INSERT INTO formapgto (for_001, for_002) VALUES
    (1, 'Dinheiro'), (2, 'Cartão de Crédito'), (3, 'Cartão de Débito'), (4, 'PIX');

INSERT INTO categoria (cat_001, cat_002)
SELECT g, 'Categoria ' || g || (CASE WHEN g % 3 = 0 THEN ' Bebidas/Sucos' ELSE ' Pratos' END)
FROM generate_series(1, 20) g;

INSERT INTO unidades (uni_001, uni_002, uni_003) VALUES (1, 'Unidade', 'UN'), (2, 'Quilo', 'KG'), (3, 'Litro', 'LT');

INSERT INTO materiais (mat_001, mat_003, mat_004, gtin, cat_001, uni_001, mat_008, mat_012, mat_014, mat_016, sit_001, online)
SELECT g,
       (ARRAY['Filé à parmegiana', 'Pão de queijo ''Extra'', 500g', 'Refrigerante lata 350ml', 'Suco de maçã´ natural',
              'Picanha na chapa, 400g'])[1 + g % 5] || ' ' || g,
       'P' || lpad(g::text, 6, '0'),
       CASE WHEN g % 4 = 0 THEN NULL ELSE (7890000000000 + g)::text END,
       CASE WHEN g % 50 = 0 THEN NULL ELSE 1 + g % 20 END,
       CASE WHEN g % 40 = 0 THEN NULL ELSE 1 + g % 3 END,
       round((5 + (g % 97) * 1.37)::numeric, 2),
       round((2 + (g % 89) * 0.61)::numeric, 2),
       (g % 7)::numeric(15, 3),
       round(((g % 113) * 1.5)::numeric, 3),
       CASE WHEN g % 25 = 0 THEN 1 ELSE 4 END,
       false
FROM generate_series(1, :produtos) g;

INSERT INTO venda (ven_001, sit_001, ven_004, ven_007, ven_008, ven_009, ven_024, ven_027, nro_pessoas,
                   nro_couvert_f, nro_couvert_m, integracao, usu_001_1, usu_001_3, dat_001_3, id_justificativa, online)
SELECT s,
       CASE WHEN s % 10 = 0 THEN 2 ELSE 1 END,
       timestamp '2024-03-05 11:00:00' + (s * interval '7 seconds'),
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
       CASE WHEN s % 10 = 0 THEN timestamp '2024-03-05 11:30:00' + (s * interval '7 seconds') ELSE NULL END,
       CASE WHEN s % 20 = 0 THEN 1 + (s / 20) % 2 ELSE NULL END,
       false
FROM generate_series(1, :vendas) s;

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
FROM generate_series(1, :vendas) s, generate_series(1, 5) k
ORDER BY 1;

INSERT INTO encerravenda (enc_001, ven_001, dat_001)
SELECT s, s, timestamp '2024-03-05 12:00:00' + (s * interval '7 seconds')
FROM generate_series(1, :vendas) s;

INSERT INTO encerravendaitem (eni_001, enc_001, id_formapgto, ite_003)
SELECT (s - 1) * 2 + k, s, 1 + (s + k) % 4, round((10 + (s % 47) * 0.5 * k)::numeric, 2)
FROM generate_series(1, :vendas) s, generate_series(1, 2) k
ORDER BY 1;

VACUUM ANALYZE;
