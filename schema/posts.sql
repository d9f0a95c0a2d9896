-- The blog's one table. The programs never run this file; the scripts and the tests apply it with psql.
create table if not exists posts (
    id         bigint generated always as identity primary key,
    content    text        not null,
    created_at timestamptz not null,
    title      text        not null,
    user_id    bigint      not null,
    uuid       uuid        not null unique
);

create index if not exists posts_created_at_idx on posts (created_at);
