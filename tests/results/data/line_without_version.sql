-- A line database as the stations made it before it had a schema version (no kov.schema).
CREATE SCHEMA IF NOT EXISTS kov;
CREATE TABLE IF NOT EXISTS kov.runs (run_id text PRIMARY KEY, station text NOT NULL, started_at timestamptz NOT NULL, ended_at timestamptz NOT NULL, barcode text NOT NULL, verdict text NOT NULL CHECK (verdict IN ('OK', 'NG')), failed_step text, failed_comment text, fw_version text, boot_version text, panel_x integer, panel_y integer, log_file text);
CREATE TABLE IF NOT EXISTS kov.steps (run_id text NOT NULL REFERENCES kov.runs (run_id) ON DELETE CASCADE, seq integer NOT NULL, step text NOT NULL, result text NOT NULL, comment text, elapsed_ms bigint, PRIMARY KEY (run_id, seq));
CREATE TABLE IF NOT EXISTS kov.node_failures (run_id text NOT NULL REFERENCES kov.runs (run_id) ON DELETE CASCADE, step text NOT NULL, x integer NOT NULL, y integer NOT NULL, value bigint);
CREATE INDEX IF NOT EXISTS node_failures_run ON kov.node_failures (run_id);
CREATE INDEX IF NOT EXISTS runs_started ON kov.runs (started_at);
INSERT INTO kov.runs (run_id, station, started_at, ended_at, barcode, verdict, failed_step, failed_comment, fw_version, boot_version, panel_x, panel_y, log_file) VALUES ('6f1c2a9e-0b7d-4d2e-9a51-3c8e2f4b7a10', 'ST-01', '2026-12-01T08:00:00.000Z', '2026-12-01T08:00:04.250Z', 'KV2612010001', 'OK', NULL, NULL, '2.1', '1.0', 20, 12, 'Log/2026-12-01/KV2612010001.csv');
INSERT INTO kov.runs (run_id, station, started_at, ended_at, barcode, verdict, failed_step, failed_comment, fw_version, boot_version, panel_x, panel_y, log_file) VALUES ('b7e8f9a0-1b2c-4d3e-8f4a-5b6c7d8e9f01', 'ST-02', '2026-12-01T08:01:00.000Z', '2026-12-01T08:01:05.500Z', 'KV2612010002', 'NG', 'OS Test 1', 'Rx 3 open', '2.1', '1.0', 20, 12, 'Log/2026-12-01/KV2612010002.csv');
INSERT INTO kov.steps (run_id, seq, step, result, comment, elapsed_ms) VALUES ('b7e8f9a0-1b2c-4d3e-8f4a-5b6c7d8e9f01', 0, 'OS Test 1', 'NG', 'Rx 3 open', 200);
INSERT INTO kov.node_failures (run_id, step, x, y, value) VALUES ('b7e8f9a0-1b2c-4d3e-8f4a-5b6c7d8e9f01', 'OS Test 1', 3, -1, 812);
