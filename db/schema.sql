-- The five tables of the service (MySQL 5.7+ / MariaDB 10.5+).
-- Date-times are DATETIME: wall time in the zone of the connection's loc,
-- so a local date-time written is the same local date-time read.
-- CREATE ... IF NOT EXISTS: loading it again leaves existing data alone.

CREATE TABLE IF NOT EXISTS `vorlix_user` (
  `id`              BIGINT       NOT NULL AUTO_INCREMENT,
  `mobile`          VARCHAR(32)  NOT NULL DEFAULT '',
  `avatar`          VARCHAR(512) NOT NULL DEFAULT '',
  `weixin_openid`   VARCHAR(64)  NOT NULL DEFAULT '',
  `password`        VARCHAR(128) NOT NULL DEFAULT '',
  `birthday`        BIGINT       NOT NULL DEFAULT 0,
  `register_time`   BIGINT       NOT NULL DEFAULT 0,  -- Unix seconds
  `last_login_time` BIGINT       NOT NULL DEFAULT 0,  -- Unix seconds
  `nickname`        VARCHAR(128) NOT NULL DEFAULT '',
  `erp_id`          VARCHAR(64)  NOT NULL DEFAULT '',
  `username`        VARCHAR(64)  NOT NULL DEFAULT '',
  `gender`          INT          NOT NULL DEFAULT 0,
  `user_level_id`   BIGINT       NOT NULL DEFAULT 0,
  `register_ip`     VARCHAR(64)  NOT NULL DEFAULT '',
  `last_login_ip`   VARCHAR(64)  NOT NULL DEFAULT '',
  `del_flag`        TINYINT      NOT NULL DEFAULT 0,  -- sign-in leaves it to this default
  PRIMARY KEY (`id`),
  -- one user per WeChat open id (sign-in finds users by it, the cache keys
  -- rows by it) and per generated user name
  UNIQUE KEY `uk_weixin_openid` (`weixin_openid`),
  UNIQUE KEY `uk_username` (`username`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `vorlix_mkt_part_time_user` (
  `id`               BIGINT       NOT NULL AUTO_INCREMENT,
  `check_desc`       VARCHAR(512) NOT NULL DEFAULT '',
  `user_id`          BIGINT       NOT NULL DEFAULT 0,
  `del_flag`         TINYINT      NOT NULL DEFAULT 0,
  `name`             VARCHAR(64)  NOT NULL DEFAULT '',
  `sex`              INT          NOT NULL DEFAULT 0,
  `check_state`      INT          NOT NULL DEFAULT 0,
  `create_time`      DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `last_update_time` DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `last_update_by`   VARCHAR(64)  NOT NULL DEFAULT '',
  `ipone_number`     VARCHAR(32)  NOT NULL DEFAULT '',
  `target`           BIGINT       NOT NULL DEFAULT 0,
  `mk_id`            VARCHAR(64)  NOT NULL DEFAULT '',
  `city_id`          BIGINT       NOT NULL DEFAULT 0,
  `create_by`        VARCHAR(64)  NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  -- the applicant's rows: by user, approved state, totals per state
  KEY `idx_user_id_check_state` (`user_id`, `check_state`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `vorlix_acquirer_student` (
  `id`                BIGINT       NOT NULL AUTO_INCREMENT,  -- an insert of 0 takes the next value
  `stu_link_person`   VARCHAR(64)  NULL DEFAULT NULL,
  `stu_phone`         VARCHAR(32)  NULL DEFAULT NULL,
  `create_time`       DATETIME     NULL DEFAULT CURRENT_TIMESTAMP,
  `check_time`        DATETIME     NULL DEFAULT NULL,
  `check_by`          VARCHAR(64)  NULL DEFAULT NULL,
  `mk_id`             VARCHAR(64)  NULL DEFAULT NULL,
  `user_id`           BIGINT       NULL DEFAULT NULL,
  `address`           VARCHAR(255) NULL DEFAULT NULL,
  `check_state`       INT          NULL DEFAULT NULL,
  `part_time_user_id` BIGINT       NULL DEFAULT NULL,
  `stu_name`          VARCHAR(64)  NULL DEFAULT NULL,
  `age_group`         INT          NOT NULL DEFAULT 0,
  `sch_id`            BIGINT       NULL DEFAULT NULL,
  `del_flag`          TINYINT      NOT NULL DEFAULT 0,
  `network_detail_id` BIGINT       NULL DEFAULT NULL,
  `active_id`         BIGINT       NULL DEFAULT NULL,
  PRIMARY KEY (`id`),
  -- the recruiter's leads (lists, totals) and the recruiter + phone duplicate test
  KEY `idx_user_id_stu_phone` (`user_id`, `stu_phone`),
  -- the same-day duplicate test by phone
  KEY `idx_stu_phone_create_time` (`stu_phone`, `create_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `vorlix_acquirer_attendance_record` (
  `id`            BIGINT       NOT NULL AUTO_INCREMENT,
  `date`          DATE         NULL DEFAULT NULL,  -- the local day
  `user_id`       BIGINT       NULL DEFAULT NULL,
  `start_lat`     VARCHAR(64)  NULL DEFAULT NULL,
  `start_address` VARCHAR(255) NULL DEFAULT NULL,
  `end_address`   VARCHAR(255) NULL DEFAULT NULL,
  `start_time`    DATETIME     NULL DEFAULT NULL,
  `end_time`      DATETIME     NULL DEFAULT NULL,
  `del_flag`      TINYINT      NULL DEFAULT NULL,
  `end_lat`       VARCHAR(64)  NULL DEFAULT NULL,
  `create_time`   DATETIME     NULL DEFAULT NULL,
  PRIMARY KEY (`id`),
  -- one record per staff member and day; also serves the lookups by user
  UNIQUE KEY `uk_user_id_date` (`user_id`, `date`),
  KEY `idx_user_id_create_time` (`user_id`, `create_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `vorlix_acquirer_mkt_qr` (
  `id`               BIGINT       NOT NULL AUTO_INCREMENT,
  `school_id`        BIGINT       NULL DEFAULT NULL,
  `qr`               VARCHAR(255) NULL DEFAULT NULL,
  `last_update_by`   BIGINT       NULL DEFAULT NULL,
  `user_id`          BIGINT       NULL DEFAULT NULL,
  `activity_id`      BIGINT       NULL DEFAULT NULL,
  `create_by`        BIGINT       NULL DEFAULT NULL,
  `last_update_time` DATETIME     NULL DEFAULT NULL,
  `qudao_id`         BIGINT       NULL DEFAULT NULL,
  `del_flag`         TINYINT      NULL DEFAULT NULL,
  `create_time`      DATETIME     NULL DEFAULT NULL,
  PRIMARY KEY (`id`),
  -- the staff member's settings row
  KEY `idx_user_id` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
