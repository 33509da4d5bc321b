-- A local results store as the station wrote it before stores had a schema version
-- (user_version 0): an uploaded run, an NG run waiting with node failures and a node map,
-- and a run whose log was still being written.
BEGIN TRANSACTION;
CREATE TABLE node_failures (run_id TEXT NOT NULL, step TEXT NOT NULL, x INTEGER NOT NULL, y INTEGER NOT NULL, value INTEGER);
INSERT INTO "node_failures" VALUES('0c4d8b3a-5e6f-4a7b-8c9d-0e1f2a3b4c5d','OS Test 1',3,-1,812);
INSERT INTO "node_failures" VALUES('0c4d8b3a-5e6f-4a7b-8c9d-0e1f2a3b4c5d','OS Test 1',3,0,95);
INSERT INTO "node_failures" VALUES('0c4d8b3a-5e6f-4a7b-8c9d-0e1f2a3b4c5d','OS Test 1',3,1,97);
CREATE TABLE node_maps (run_id TEXT NOT NULL, map TEXT NOT NULL, x_size INTEGER NOT NULL, y_size INTEGER NOT NULL, vals TEXT NOT NULL, PRIMARY KEY (run_id, map));
INSERT INTO "node_maps" VALUES('0c4d8b3a-5e6f-4a7b-8c9d-0e1f2a3b4c5d','raw_single',2,2,'100,101,102,103');
CREATE TABLE pending_failures (run_id TEXT NOT NULL, step TEXT NOT NULL, triples TEXT NOT NULL);
INSERT INTO "pending_failures" VALUES('a1b2c3d4-e5f6-4a7b-9c8d-7e6f5a4b3c2d','OS Test 1','[[1,2,40]]');
CREATE TABLE pending_logs (run_id TEXT PRIMARY KEY, log_form INTEGER NOT NULL, prepared_at INTEGER NOT NULL);
INSERT INTO "pending_logs" VALUES('a1b2c3d4-e5f6-4a7b-9c8d-7e6f5a4b3c2d',1,1796112124000);
CREATE TABLE runs (run_id TEXT PRIMARY KEY, station TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT NOT NULL, barcode TEXT NOT NULL, verdict TEXT NOT NULL CHECK (verdict IN ('OK', 'NG')), failed_step TEXT, failed_comment TEXT, fw_version TEXT, boot_version TEXT, panel_x INTEGER, panel_y INTEGER, log_file TEXT, uploaded_at TEXT);
INSERT INTO "runs" VALUES('6f1c2a9e-0b7d-4d2e-9a51-3c8e2f4b7a10','ST-01','2026-12-01T08:00:00.000Z','2026-12-01T08:00:04.250Z','KV2612010001','OK',NULL,NULL,'2.1','1.0',20,12,'Log/2026-12-01/KV2612010001.csv','2026-12-01T08:00:05.000Z');
INSERT INTO "runs" VALUES('0c4d8b3a-5e6f-4a7b-8c9d-0e1f2a3b4c5d','ST-01','2026-12-01T08:01:00.000Z','2026-12-01T08:01:05.500Z','KV2612010002','NG','OS Test 1','Rx 3 open','2.1','1.0',20,12,'Log/2026-12-01/KV2612010002.csv',NULL);
INSERT INTO "runs" VALUES('a1b2c3d4-e5f6-4a7b-9c8d-7e6f5a4b3c2d','ST-01','2026-12-01T08:02:00.000Z','2026-12-01T08:02:04.000Z','KV2612010003','OK',NULL,NULL,'2.1','1.0',20,12,'',NULL);
CREATE TABLE steps (run_id TEXT NOT NULL, seq INTEGER NOT NULL, step TEXT NOT NULL, result TEXT NOT NULL, comment TEXT, elapsed_ms INTEGER, PRIMARY KEY (run_id, seq));
INSERT INTO "steps" VALUES('6f1c2a9e-0b7d-4d2e-9a51-3c8e2f4b7a10',0,'Barcode','OK','',100);
INSERT INTO "steps" VALUES('6f1c2a9e-0b7d-4d2e-9a51-3c8e2f4b7a10',1,'Version Check','OK','',101);
INSERT INTO "steps" VALUES('6f1c2a9e-0b7d-4d2e-9a51-3c8e2f4b7a10',2,'OS Test 1','OK','',102);
INSERT INTO "steps" VALUES('a1b2c3d4-e5f6-4a7b-9c8d-7e6f5a4b3c2d',0,'Barcode','OK','',100);
INSERT INTO "steps" VALUES('a1b2c3d4-e5f6-4a7b-9c8d-7e6f5a4b3c2d',1,'Version Check','OK','',101);
INSERT INTO "steps" VALUES('a1b2c3d4-e5f6-4a7b-9c8d-7e6f5a4b3c2d',2,'OS Test 1','OK','',102);
INSERT INTO "steps" VALUES('0c4d8b3a-5e6f-4a7b-8c9d-0e1f2a3b4c5d',0,'Barcode','OK','',200);
INSERT INTO "steps" VALUES('0c4d8b3a-5e6f-4a7b-8c9d-0e1f2a3b4c5d',1,'Version Check','OK','',201);
INSERT INTO "steps" VALUES('0c4d8b3a-5e6f-4a7b-8c9d-0e1f2a3b4c5d',2,'OS Test 1','NG','Rx 3 open',202);
CREATE INDEX node_failures_run ON node_failures (run_id);
CREATE INDEX runs_started ON runs (started_at);
CREATE INDEX runs_waiting ON runs (ended_at) WHERE uploaded_at IS NULL;
COMMIT;
