-- What a till writes between two runs: 100 new finished sales (one in ten
-- cancelled), each with 5 items and 2 payments, numbered after the last sale.
-- They issue no SAT coupon (xml_online true, as the history's): the runs find
-- them only as sales.
SET client_min_messages = warning;
CREATE TEMP TABLE IF NOT EXISTS novas (s integer);
TRUNCATE novas;
INSERT INTO novas SELECT m + g FROM (SELECT max(ven_001) AS m FROM venda) x, generate_series(1, 100) g;
INSERT INTO venda (ven_001, sit_001, ven_004, ven_007, ven_008, ven_009, ven_024, ven_027, nro_pessoas,
                   nro_couvert_f, nro_couvert_m, integracao, usu_001_1, usu_001_3, dat_001_3, id_justificativa,
                   xml_online, online)
SELECT s,
       CASE WHEN s % 10 = 0 THEN 2 ELSE 1 END,
       localtimestamp - interval '20 minutes',
       CASE WHEN s % 6 = 0 THEN 5.00 ELSE 0.00 END,
       round(((s % 53) * 0.77)::numeric, 2),
       round((30 + (s % 211) * 1.13)::numeric, 2),
       (ARRAY['MESA', 'BALCAO', 'DELIVERY'])[1 + s % 3],
       CASE WHEN s % 7 = 0 THEN 'Mesa ' || (s % 30) || ' - sem "gelo"' ELSE NULL END,
       1 + s % 4, s % 2, s % 3,
       CASE WHEN s % 9 = 0 THEN 'iFood' ELSE NULL END,
       1 + s % 10,
       CASE WHEN s % 10 = 0 THEN 1 + (s / 10) % 10 ELSE NULL END,
       CASE WHEN s % 10 = 0 THEN localtimestamp - interval '5 minutes' ELSE NULL END,
       CASE WHEN s % 20 = 0 THEN 1 + (s / 20) % 2 ELSE NULL END,
       true,
       false
FROM novas;
INSERT INTO vendaitem (ite_001, ven_001, mat_001, ite_002, ite_003, ite_005, ite_006, acrescimo, desconto, gar_001,
                       origem_pedido, sit_001)
SELECT (s - 1) * 5 + k, s, 1 + ((s * 5 + k) % (SELECT count(*) FROM materiais)),
       (1 + k % 3)::numeric(12, 3),
       round((4 + ((s + k) % 61) * 0.9)::numeric, 2),
       round(((1 + k % 3) * (4 + ((s + k) % 61) * 0.9))::numeric, 2),
       CASE WHEN k = 2 THEN 'sem cebola' ELSE NULL END,
       round((((s + k) % 10) * 0.1)::numeric, 2), 0.00,
       CASE WHEN k = 4 THEN NULL ELSE 1 + (s + k) % 10 END,
       'GARCOM', 4
FROM novas, generate_series(1, 5) k;
INSERT INTO encerravenda (enc_001, ven_001, dat_001) SELECT s, s, localtimestamp - interval '10 minutes' FROM novas;
INSERT INTO encerravendaitem (eni_001, enc_001, id_formapgto, ite_003)
SELECT (s - 1) * 2 + k, s, 1 + (s + k) % 4, round((10 + (s % 47) * 0.5 * k)::numeric, 2)
FROM novas, generate_series(1, 2) k ORDER BY s, k;
